#include "platform/dshow/base_property_page.h"

#include <dlfcn.h>

#include <cstring>

namespace vordic {
namespace {

// The base address of the module this copy of the code was linked into.
HINSTANCE LinkedModule() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LinkedModule), &info)) return kNullInstance;
  return HINSTANCE{reinterpret_cast<std::uintptr_t>(info.dli_fbase)};
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(const char* name, IUnknown* outer, int dialogId, int titleId, HINSTANCE module)
    : CUnknown(name, outer),
      dialogId_(dialogId),
      titleId_(titleId),
      module_(module.IsNull() ? LinkedModule() : module) {}

CBasePropertyPage::~CBasePropertyPage() {
  if (!dialog_.IsNull()) DestroyWindow(dialog_);
  if (site_) site_->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), out);
  return CUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    if (site_) return E_UNEXPECTED;
    site->AddRef();
    site_ = site;
    return S_OK;
  }
  if (!site_) return E_UNEXPECTED;
  site_->Release();
  site_ = nullptr;
  return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  const DialogTemplate* tmpl = FindDialogResource(module_, dialogId_);
  if (!tmpl) return E_FAIL;
  // A missing title string is tolerated: the tab is then blank.
  const std::u16string title = LoadString(module_, titleId_);
  auto* text = static_cast<char16_t*>(CoTaskMemAlloc((title.size() + 1) * sizeof(char16_t)));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, title.c_str(), (title.size() + 1) * sizeof(char16_t));
  info->cb = sizeof(PROPPAGEINFO);
  info->pszTitle = text;
  info->size = {tmpl->cx, tmpl->cy};
  return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(std::uint32_t count, IUnknown** objects) {
  if (count == 0) {
    if (!connected_) return S_OK;
    connected_ = false;
    return OnDisconnect();
  }
  // The pages show one filter; a set of several has no meaning for them.
  if (count != 1) return E_INVALIDARG;
  if (!objects || !objects[0]) return E_POINTER;
  if (connected_) return E_UNEXPECTED;
  const HRESULT hr = OnConnect(objects[0]);
  connected_ = SUCCEEDED(hr);
  return hr;
}

HRESULT CBasePropertyPage::Activate(HWND parent, const RECT* rect, bool modal) {
  if (!rect) return E_POINTER;
  if (!dialog_.IsNull()) return E_UNEXPECTED;
  const DialogTemplate* resource = FindDialogResource(module_, dialogId_);
  if (!resource) return E_FAIL;
  DialogTemplate tmpl = *resource;
  tmpl.child = true;
  // The dialog is known to the page from its first message on, so that the
  // page's WM_INITDIALOG handling can use it.
  const HWND dialog = CreateDialogIndirect(
      tmpl, parent,
      [this](HWND d, UINT message, WPARAM wParam, LPARAM lParam) -> INT_PTR {
        if (dialog_.IsNull() && message == WM_INITDIALOG) dialog_ = d;
        return OnReceiveMessage(d, message, wParam, lParam);
      },
      0);
  if (dialog.IsNull()) return E_OUTOFMEMORY;
  dialog_ = dialog;
  MoveWindow(dialog_, rect->left, rect->top);
  const HRESULT hr = OnActivate();
  if (FAILED(hr)) {
    DestroyWindow(dialog_);
    dialog_ = kNullWindow;
  }
  return hr;
}

HRESULT CBasePropertyPage::Deactivate() {
  if (dialog_.IsNull()) return E_UNEXPECTED;
  const HRESULT hr = OnDeactivate();
  // The window goes whatever the page answers: the frame is moving on.
  DestroyWindow(dialog_);
  dialog_ = kNullWindow;
  return hr;
}

HRESULT CBasePropertyPage::Move(const RECT* rect) {
  if (!rect) return E_POINTER;
  if (dialog_.IsNull()) return E_UNEXPECTED;
  MoveWindow(dialog_, rect->left, rect->top);
  return S_OK;
}

HRESULT CBasePropertyPage::IsPageDirty() { return dirty_ ? S_OK : S_FALSE; }

HRESULT CBasePropertyPage::Apply() {
  if (!connected_ || !site_) return E_UNEXPECTED;
  if (!dirty_) return S_OK;
  // A failed apply stays dirty, so the user can try again.
  const HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) dirty_ = false;
  return hr;
}

void CBasePropertyPage::SetDirty() {
  dirty_ = true;
  if (site_) site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

}  // namespace vordic
