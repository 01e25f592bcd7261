#pragma once
// The property frame: a top-level window with a tab for each page of a set of
// objects, and OK, Cancel and Apply. The pages are created by class id through
// the registry, shown one at a time below the tabs, and offered each key
// first. Every call here is made on the user-interface thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/ui/property_page.h"
#include "platform/ui/window.h"

namespace vordic {

inline constexpr HRESULT RPC_E_WRONG_THREAD = MakeHResult(0x8001010E);

// The frame's own controls.
inline constexpr int kFrameTabId = 0x3020;
inline constexpr int kFrameApplyId = 0x3021;
// More than any object names: a larger set is refused.
inline constexpr std::size_t kMaxFramePages = 32;

class CPropertyFrameCore;

// An open (or closed) modeless frame.
class PropertyFrame {
 public:
  // Told once, after the frame has closed: ok is true for OK, false for
  // Cancel. The pages are let go of by then.
  using ClosedCallback = std::function<void(bool ok)>;

  // Opens a modeless frame captioned "<name> Properties" for the objects,
  // with one tab per class id in pages, the first one shown. The frame keeps
  // itself open until OK or Cancel, whether or not *frame is kept.
  // E_INVALIDARG for no objects, a null object, no pages or too many; the
  // failure of creating, connecting or showing a page otherwise (no frame
  // is left open then).
  static HRESULT Open(HWND owner, const std::u16string& name, const std::vector<IUnknown*>& objects,
                      const std::vector<CLSID>& pages, ClosedCallback onClosed, std::shared_ptr<PropertyFrame>* frame);

  // The frame's window; null once it has closed.
  HWND Window() const;
  bool IsOpen() const;
  // Index of the page shown, -1 once closed.
  int ActivePage() const;
  int PageCount() const;
  // Closes as Cancel does (S_OK, also when already closed);
  // RPC_E_WRONG_THREAD off the user-interface thread.
  HRESULT Close();

  explicit PropertyFrame(std::shared_ptr<CPropertyFrameCore> core);

 private:
  std::shared_ptr<CPropertyFrameCore> core_;
};

// The modal form: shows the frame and returns once it is closed with OK or
// Cancel (S_OK either way), the front end running it meanwhile. x and y place
// the frame (dialog units); caption names the objects, as for Open.
HRESULT OleCreatePropertyFrame(HWND owner, int x, int y, const char16_t* caption, std::uint32_t objectCount,
                               IUnknown** objects, std::uint32_t pageCount, const CLSID* pages);

// The class ids of the pages an object names (ISpecifyPropertyPages).
// E_NOINTERFACE when it names none; E_INVALIDARG for more than kMaxFramePages.
HRESULT GetPropertyPagesOf(IUnknown* object, std::vector<CLSID>* pages);

}  // namespace vordic
