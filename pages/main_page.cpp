#include "pages/main_page.h"

#include <new>

#include "pages/overlay_binding.h"
#include "resources/resource_ids.h"

namespace vordic {

CUnknown* CMainPage::CreateInstance(IUnknown* outer, HRESULT* result) {
  auto* page = new (std::nothrow) CMainPage(outer);
  if (!page && result) *result = E_OUTOFMEMORY;
  return page;
}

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
