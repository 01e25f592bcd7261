/*
 * Connects by binding the filter's IOverlayControl, calling OnBound only when binding succeeds,
 * and releases it on disconnect.
 */
#include "pages/overlay_page.h"

#include "pages/overlay_binding.h"

namespace vordic {

HRESULT COverlayPage::OnConnect(IUnknown* object) {
  const HRESULT hr = BindOverlayControl(object, control_);
  if (SUCCEEDED(hr)) OnBound();
  return hr;
}

HRESULT COverlayPage::OnDisconnect() {
  control_.reset();
  return S_OK;
}

}  // namespace vordic
