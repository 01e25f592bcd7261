#pragma once
// The base of the overlay filter's pages: binds to the filter's
// IOverlayControl when the frame connects the page and lets it go when the
// frame disconnects it, holding the one reference in between.

#include "overlay/overlay_control.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/base_property_page.h"

namespace vordic {

class COverlayPage : public CBasePropertyPage {
 public:
  using CBasePropertyPage::CBasePropertyPage;

 protected:
  HRESULT OnConnect(IUnknown* object) final;
  HRESULT OnDisconnect() final;
  // The page has just bound to a filter: it reads what it starts from.
  virtual void OnBound() {}

  // Null while the page is not connected.
  IOverlayControl* control() const { return control_.get(); }

 private:
  ComPtr<IOverlayControl> control_;
};

}  // namespace vordic
