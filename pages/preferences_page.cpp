#include "pages/preferences_page.h"

#include "pages/overlay_binding.h"
#include "resources/resource_ids.h"

namespace vordic {

CUnknown* CPreferencesPage::CreateInstance(IUnknown* outer, HRESULT* result) {
  return CreatePage<CPreferencesPage>(outer, result);
}

CPreferencesPage::CPreferencesPage(IUnknown* outer)
    : CBasePropertyPage("Vordic Tavrin pref", outer, kPreferencesPageDialog, kPreferencesPageTitle) {}

CPreferencesPage::~CPreferencesPage() {
  if (control_) control_->Release();
}

HRESULT CPreferencesPage::OnConnect(IUnknown* object) { return BindOverlayControl(object, &control_); }

HRESULT CPreferencesPage::OnDisconnect() {
  if (control_) control_->Release();
  control_ = nullptr;
  return S_OK;
}

}  // namespace vordic
