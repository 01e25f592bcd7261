#pragma once
// The Main page: the operator's console. For now it shows its dialog and
// binds to the filter; it keeps no session of its own yet.

#include "overlay/overlay_control.h"
#include "platform/dshow/base_property_page.h"

namespace vordic {

class CMainPage : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CMainPage(IUnknown* outer);
  ~CMainPage() override;

 protected:
  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;

 private:
  IOverlayControl* control_ = nullptr;
};

}  // namespace vordic
