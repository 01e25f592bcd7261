#pragma once
// The overlay filter: an in-place video transform that accepts YV12, blends the
// title into every frame, names its three property pages and is driven
// through IOverlayControl.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "overlay/overlay_control.h"
#include "overlay/title_engine.h"
#include "platform/com/class_ids.h"
#include "platform/dshow/transform.h"
#include "platform/ui/property_page.h"

namespace vordic {

// The instance handle of the module the filter lives in, kept by its entry point.
HINSTANCE OverlayModuleInstance();
void SetOverlayModuleInstance(HINSTANCE instance);

class COverlayFilter : public CTransInPlaceFilter,
                       public ISpecifyPropertyPages,
                       public IOverlayControl,
                       public IOverlayHost {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);

  COverlayFilter(IUnknown* outer, HRESULT* result);

  VORDIC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT CheckInputType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CheckTransform(const AM_MEDIA_TYPE* in, const AM_MEDIA_TYPE* out) override { return S_OK; }
  HRESULT Transform(IMediaSample* sample) override;

  HRESULT GetPages(CAUUID* pages) override;

  HRESULT GetSession(CSessionRecord* record) override;
  HRESULT ApplyTitle(CSessionRecord* record) override;
  HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) override;
  HRESULT GetPreferences(CSessionRecord* record) override;
  HRESULT SetPreferences(CSessionRecord* record) override;
  HRESULT ResetPreferences() override;
  HRESULT FadeOutTitle(double seconds) override;
  HRESULT RemoveTitle(double seconds) override;
  HRESULT SetSession(CSessionRecord* record) override;
  HRESULT OpenSession(std::int32_t showDialog) override;
  HRESULT SaveSessionAs(std::int32_t showDialog) override;
  HRESULT SaveStore(std::int32_t ignored) override;
  HRESULT GetMainWindow(CSessionRecord* record) override;
  HRESULT SetMainWindow(CSessionRecord* record) override;
  HRESULT GetPreferencesWindow(CSessionRecord* record) override;
  HRESULT SetPreferencesWindow(CSessionRecord* record) override;

  HRESULT PreloadTitle(const char16_t* path, char16_t* message, std::uint32_t capacity,
                       std::shared_ptr<const imaging::Raster>* picture) override;
  HRESULT StartWithoutStore() override;
  HRESULT SetImageAlpha(std::int32_t choice) override;
  HRESULT GetTally(std::int32_t* state, double* level, double* secondsLeft) override;
  HRESULT SetViewTurn(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override;
  HRESULT GetOnAir(CSessionRecord* record) override;
  HRESULT GetLastDroppedTake(std::uint64_t* sequence, char16_t* message, std::uint32_t capacity) override;
  HRESULT GetLastSessionChange(std::uint64_t* sequence, std::int32_t* action, char16_t* path,
                               std::uint32_t capacity) override;

  // For tests and the host: the state behind the interface.
  const CTitleEngine& Engine() const { return engine_; }
  const GUID& InputSubtype() const { return inputSubtype_; }
  const PendingPreferences& Pending() const { return pendingPreferences_; }

 private:
  // The user hears of every buffer the engine could not have.
  void ShowShortages();
  // Counts a change to the session, naming its file as the record has it now.
  void NoteSessionChange(std::int32_t action);

  GUID inputSubtype_;
  CTitleEngine engine_;
  std::mutex droppedMutex_;
  std::uint64_t droppedTakes_ = 0;
  std::u16string lastDropped_;
  std::mutex sessionMutex_;
  std::uint64_t sessionChanges_ = 0;
  std::int32_t lastSessionAction_ = SessionChanged;
  std::u16string lastSessionPath_;
  PendingPreferences pendingPreferences_;
  // A take went on air and the Main page has not been told that its first
  // frame is out; whether the page was last told of a title on air; the
  // page's window, for the streaming thread to read.
  std::atomic<bool> tellProgram_{false};
  std::atomic<int> toldOnAir_{0};
  std::atomic<std::uintptr_t> mainWindow_{0};
};

}  // namespace vordic
