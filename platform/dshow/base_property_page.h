#pragma once
// The base of a filter's property pages: the page's dialog comes from a
// dialog resource of the module the page lives in, its title from a string
// resource. The base makes the dialog at Activate and destroys it at
// Deactivate, sends its messages to OnReceiveMessage, keeps the site and the
// dirty flag, and applies only when dirty. A page overrides the On* hooks.

#include "platform/com/unknown.h"
#include "platform/ui/property_page.h"
#include "platform/ui/window.h"

namespace vordic {

class CBasePropertyPage : public IPropertyPage, public CUnknown {
 public:
  // module: whose resources hold the dialog and the title; null means the
  // module this code is linked into (each module links its own copy).
  CBasePropertyPage(const char* name, IUnknown* outer, int dialogId, int titleId, HINSTANCE module = kNullInstance);
  ~CBasePropertyPage() override;

  VORDIC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, const RECT* rect, bool modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(std::uint32_t count, IUnknown** objects) override;
  HRESULT Move(const RECT* rect) override;
  HRESULT IsPageDirty() override;
  HRESULT Apply() override;
  HRESULT TranslateAccelerator(MSG* message) override { return E_NOTIMPL; }

  // The module whose resources the page shows.
  HINSTANCE ModuleInstance() const { return module_; }
  // The page's dialog while it is active, else null.
  HWND Dialog() const { return dialog_; }

 protected:
  virtual HRESULT OnConnect(IUnknown* object) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  // The dialog exists and has had WM_INITDIALOG.
  virtual HRESULT OnActivate() { return S_OK; }
  // The dialog still exists; it is destroyed after this.
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  // Every message of the dialog; the result is the dialog procedure's.
  virtual INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) { return 0; }

  // Marks the page dirty and tells the site, so that the frame offers Apply.
  void SetDirty();

 private:
  const int dialogId_;
  const int titleId_;
  const HINSTANCE module_;
  IPropertyPageSite* site_ = nullptr;
  HWND dialog_{};
  bool dirty_ = false;
  bool connected_ = false;
};

}  // namespace vordic
