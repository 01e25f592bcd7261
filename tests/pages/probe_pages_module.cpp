// A module with two property pages that report to the object they show.

#include <iterator>
#include <string>

#include "module/module_server.h"
#include "platform/dshow/base_property_page.h"
#include "tests/pages/probe_page.h"

namespace vordic::test {
namespace {

// One class serves both pages: the name character tags every Record call so the probe can tell A
// from B, and the probe reference is held from a successful connect until disconnect or
// destruction.
class CProbePage : public CBasePropertyPage {
 public:
  CProbePage(IUnknown* outer, char name, int dialog, int title)
      : CBasePropertyPage("probe page", outer, dialog, title), name_(name) {}
  // Gives back the probe reference if the page is destroyed while still holding it, so a page
  // dropped without a disconnect leaves no count behind.
  ~CProbePage() override {
    if (probe_) probe_->Release();
  }

  // Records before asking, so the log shows "accelerator" whether the page takes the key or hands
  // it back; without a probe the page answers E_UNEXPECTED.
  HRESULT TranslateAccelerator(MSG* message) override {
    if (!probe_) return E_UNEXPECTED;
    probe_->Record(name_, "accelerator");
    return probe_->AcceleratorAnswer(name_);
  }

 protected:
  HRESULT OnConnect(IUnknown* object) override {
    void* p = nullptr;
    // An object without IPageProbe is refused with E_NOINTERFACE; the reference QueryInterface
    // adds is the one kept in probe_.
    if (FAILED(object->QueryInterface(IID_IPageProbe, &p)) || !p) return E_NOINTERFACE;
    probe_ = static_cast<IPageProbe*>(p);
    probe_->Record(name_, "connect");
    return S_OK;
  }
  HRESULT OnDisconnect() override {
    probe_->Record(name_, "disconnect");
    probe_->Release();
    probe_ = nullptr;
    return S_OK;
  }
  HRESULT OnActivate() override { return Report("activate"); }
  HRESULT OnDeactivate() override { return Report("deactivate"); }
  // The probe's answer becomes the page's result, which lets a test make one page fail to apply.
  HRESULT OnApplyChanges() override {
    Report("apply");
    return probe_->ApplyAnswer(name_);
  }
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_INITDIALOG) Report("init");
    if (message == WM_KEYDOWN) Report("keydown");
    if (message == WM_COMMAND && LOWORD(wParam) == kProbeButton) {
      Report("command");
      SetDirty();
    }
    return 0;
  }

 private:
  // Events before connect or after disconnect are dropped, and the result is always S_OK.
  HRESULT Report(const char* event) {
    if (probe_) probe_->Record(name_, event);
    return S_OK;
  }

  const char name_;
  IPageProbe* probe_ = nullptr;
};

// The page's name, dialog and title string id are fixed per class id as template arguments.
template <char Name, int Dialog, int Title>
CUnknown* Create(IUnknown* outer, HRESULT* result) {
  return new CProbePage(outer, Name, Dialog, Title);
}

DialogTemplate Dialog(int resource, int cx, int cy) {
  return {resource,
          u"",
          cx,
          cy,
          u"MS Shell Dlg",
          8,
          {{kProbeButton, ControlKind::Button, u"Touch", 0, 5, 5, 40, 14},
           {kProbeEdit, ControlKind::Edit, u"", 0, 5, 25, 40, 14}}};
}

// A global, so the dialogs and the tab titles "Alpha" (1) and "Beta" (2) are registered when the
// module is loaded and removed when it goes away.
struct Resources {
  Resources() {
    RegisterDialogResource(ThisModuleInstance(), Dialog(kProbeDialogA, 120, 80));
    RegisterDialogResource(ThisModuleInstance(), Dialog(kProbeDialogB, 150, 60));
    RegisterStringResource(ThisModuleInstance(), 1, u"Alpha");
    RegisterStringResource(ThisModuleInstance(), 2, u"Beta");
  }
  ~Resources() { UnregisterResources(ThisModuleInstance()); }
} g_resources;

// Each class id maps to its page creator; this table is what the module's entry points serve.
constexpr CFactoryTemplate kTemplates[] = {
    {u"Probe page A", &CLSID_ProbePageA, Create<'A', kProbeDialogA, 1>, nullptr, nullptr},
    {u"Probe page B", &CLSID_ProbePageB, Create<'B', kProbeDialogB, 2>, nullptr, nullptr},
};

}  // namespace
}  // namespace vordic::test

VORDIC_MODULE_ENTRY_POINTS(vordic::test::kTemplates)
