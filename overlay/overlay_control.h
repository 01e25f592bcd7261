#pragma once
// The overlay filter's private control interface, the property pages' only way
// to the filter. Records passed in are read or written during the call only.

#include <cstdint>
#include <memory>

#include "platform/com/unknown.h"
#include "platform/imaging/raster.h"
#include "session/session_record.h"

namespace vordic {

// WM_REFRESH_PAGES with both parameters equal to this, sent to the page
// windows the filter knows: the filter's session was changed from outside the
// pages (the remote API), and each page reads all it shows from the filter
// again. What a page held of its own gives way.
inline constexpr std::uintptr_t kReloadSessionCode = 154;
// The same with this, sent by the filter to the Main page once a frame shows
// a change to the program (a take, whoever made it; a fade-out begun or
// ended): the page's status line says what is on air now, from the tally.
inline constexpr std::uintptr_t kProgramChangedCode = 155;

inline constexpr IID IID_IOverlayControl = MakeGuid("{FD5010A4-8EBE-11CE-8183-00AA00577DA1}");

struct IOverlayControl : IUnknown {
  virtual HRESULT GetSession(CSessionRecord* record) = 0;
  // S_OK when the title goes on air; S_FALSE when the take is dropped because
  // a fade-in runs; E_FAIL when the title cannot be read (nothing changes).
  virtual HRESULT ApplyTitle(CSessionRecord* record) = 0;
  virtual HRESULT GetVideoSize(std::int32_t* width, std::int32_t* height) = 0;
  virtual HRESULT GetPreferences(CSessionRecord* record) = 0;
  virtual HRESULT SetPreferences(CSessionRecord* record) = 0;
  virtual HRESULT ResetPreferences() = 0;
  virtual HRESULT FadeOutTitle(double seconds) = 0;
  virtual HRESULT RemoveTitle(double seconds) = 0;
  virtual HRESULT SetSession(CSessionRecord* record) = 0;
  virtual HRESULT OpenSession(std::int32_t showDialog) = 0;
  virtual HRESULT SaveSessionAs(std::int32_t showDialog) = 0;
  virtual HRESULT SaveStore(std::int32_t ignored) = 0;
  virtual HRESULT GetMainWindow(CSessionRecord* record) = 0;
  virtual HRESULT SetMainWindow(CSessionRecord* record) = 0;
  virtual HRESULT GetPreferencesWindow(CSessionRecord* record) = 0;
  virtual HRESULT SetPreferencesWindow(CSessionRecord* record) = 0;
};

inline constexpr IID IID_IOverlayHost = MakeGuid("{3F6B2A91-5C4D-4E1B-9A7E-2D8C0B4F6E13}");

// What a host program asks of the filter beyond the pages' interface. The
// Main page reads the tally here too, for a take it did not make itself.
struct IOverlayHost : IUnknown {
  // Any thread: decodes the title at path now, so that applying it later
  // reads no file: cues and scheduled actions then never wait for a disk. The
  // decoded picture goes to picture, when given: while the caller holds it,
  // applying the title decodes nothing, however many other titles were read
  // meanwhile, unless the file changed (or was written in the seconds before
  // it was read). S_OK; S_FALSE when the picture was damaged but readable;
  // E_FAIL when it cannot be read. message (capacity units) receives the
  // reason or warning.
  virtual HRESULT PreloadTitle(const char16_t* path, char16_t* message, std::uint32_t capacity,
                               std::shared_ptr<const imaging::Raster>* picture) = 0;
  // Before streaming: the default session with nothing on air, as if no
  // startup store had been read. VFW_E_NOT_STOPPED while frames flow.
  virtual HRESULT StartWithoutStore() = 0;
  // How non-Targa pictures' alpha counts for titles prepared from now on:
  // 0 opaque, 1 kept, -1 as the installation's "ImageAlpha" setting says.
  virtual HRESULT SetImageAlpha(std::int32_t choice) = 0;
  // Any thread: what the title does now, for tally lights. state 0 off, 1
  // fading in, 2 on, 3 fading out; level the share of the fade still to run
  // and secondsLeft its time (both 0 when none runs).
  virtual HRESULT GetTally(std::int32_t* state, double* level, double* secondsLeft) = 0;
  // Before streaming: how a player turns the video to show it, as a 2 x 2
  // matrix of -1, 0 and 1 taking a coded pixel (x, y), rows down, to where it
  // is shown (x a + y c, x b + y d). Titles are then drawn so that the viewer
  // sees them upright, at the corner and offsets as seen. E_INVALIDARG for
  // anything but a quarter turn, mirrored or not; VFW_E_NOT_STOPPED while
  // frames flow.
  virtual HRESULT SetViewTurn(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) = 0;
  // Control thread: the title and the placement the last take put on air
  // (currentPath empty before any), whatever the record now holds for the
  // next take.
  virtual HRESULT GetOnAir(CSessionRecord* record) = 0;
  // Any thread: the latest take the filter dropped (a fade-in running, a
  // title that cannot be read), for every operator and client to hear of.
  // sequence counts them, 0 before any; message (capacity units) names the
  // title and why.
  virtual HRESULT GetLastDroppedTake(std::uint64_t* sequence, char16_t* message, std::uint32_t capacity) = 0;
  // Any thread: the latest change to the session through the control
  // interface (a session opened, one saved, or a SetSession that changed
  // something, whoever called it), for clients elsewhere to hear of what the
  // pages did. sequence counts them, 0 before any; action is one of
  // SessionChange; path (capacity units) is the session's file, empty when
  // it has none.
  enum SessionChange : std::int32_t { SessionChanged = 0, SessionOpened = 1, SessionSaved = 2 };
  virtual HRESULT GetLastSessionChange(std::uint64_t* sequence, std::int32_t* action, char16_t* path,
                                       std::uint32_t capacity) = 0;
};

}  // namespace vordic
