#pragma once
// How every page binds to the filter it shows: through IOverlayControl only.

#include <new>

#include "overlay/overlay_control.h"
#include "platform/com/com_ptr.h"
#include "platform/ui/window.h"

namespace vordic {

// The refresh notification the Main and Preferences pages send each other:
// WM_REFRESH_PAGES with both parameters equal to this.
inline constexpr WPARAM kRefreshPagesCode = 153;
// kReloadSessionCode, declared with the control interface, asks the pages to
// read the whole session from the filter again.

// E_POINTER for no object, E_NOINTERFACE when it has no IOverlayControl,
// E_FAIL when it answers with none; control takes the reference on S_OK and
// is left as it was otherwise.
inline HRESULT BindOverlayControl(IUnknown* object, ComPtr<IOverlayControl>& control) {
  if (!object) return E_POINTER;
  void* p = nullptr;
  if (FAILED(object->QueryInterface(IID_IOverlayControl, &p))) return E_NOINTERFACE;
  if (!p) return E_FAIL;
  control.reset(static_cast<IOverlayControl*>(p));
  return S_OK;
}

// The factory function of a page class: E_OUTOFMEMORY when there is no room.
template <typename Page>
CUnknown* CreatePage(IUnknown* outer, HRESULT* result) {
  auto* page = new (std::nothrow) Page(outer);
  if (!page && result) *result = E_OUTOFMEMORY;
  return page;
}

}  // namespace vordic
