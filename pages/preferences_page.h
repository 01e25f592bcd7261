#pragma once
// The Preferences page: corner, rendering, overflow, centring and load-last.
// For now it shows its dialog and binds to the filter.

#include "overlay/overlay_control.h"
#include "platform/dshow/base_property_page.h"

namespace vordic {

class CPreferencesPage : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* result);
  explicit CPreferencesPage(IUnknown* outer);
  ~CPreferencesPage() override;

 protected:
  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;

 private:
  IOverlayControl* control_ = nullptr;
};

}  // namespace vordic
