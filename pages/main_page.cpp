#include "pages/main_page.h"

#include "pages/overlay_binding.h"
#include "resources/resource_ids.h"

namespace vordic {

CUnknown* CMainPage::CreateInstance(IUnknown* outer, HRESULT* result) { return CreatePage<CMainPage>(outer, result); }

CMainPage::CMainPage(IUnknown* outer)
    : CBasePropertyPage("Vordic Tavrin main", outer, kMainPageDialog, kMainPageTitle) {}

CMainPage::~CMainPage() {
  if (control_) control_->Release();
}

HRESULT CMainPage::OnConnect(IUnknown* object) { return BindOverlayControl(object, &control_); }

HRESULT CMainPage::OnDisconnect() {
  if (control_) control_->Release();
  control_ = nullptr;
  return S_OK;
}

}  // namespace vordic
