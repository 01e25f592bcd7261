// The base of property pages on its own: a page of this test, with dialog
// and title resources of a module handle the test makes up.

#include "platform/dshow/base_property_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vordic {
namespace {

// A made-up module handle: SetUp registers the page's dialog and title against it and TearDown
// removes them, so no test sees another's resources.
constexpr HINSTANCE kModule{0x5e5e0001};
constexpr int kDialog = 700, kTitle = 7, kButton = 20;

class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 90 x 40 dialog with one button, id 20, which GetPageInfo reports and Click presses.
    RegisterDialogResource(
        kModule,
        {kDialog, u"", 90, 40, u"MS Shell Dlg", 8, {{kButton, ControlKind::Button, u"Press", 0, 4, 4, 30, 14}}});
    RegisterStringResource(kModule, kTitle, u"Sample");
  }
  void TearDown() override { UnregisterResources(kModule); }
};

// Shared with the page: events in the order the page's hooks run, connectFails to make OnConnect
// refuse, and applyAnswer for OnApplyChanges to return.
struct Log {
  std::vector<std::string> events;
  bool connectFails = false;
  HRESULT applyAnswer = S_OK;
};

class CTestPage : public CBasePropertyPage {
 public:
  // Made with the one reference the test drops with Release.
  CTestPage(Log& log, HINSTANCE module = kModule)
      : CBasePropertyPage("test page", nullptr, kDialog, kTitle, module), log_(log) {
    NonDelegatingAddRef();
  }
  using CBasePropertyPage::SetDirty;

 protected:
  HRESULT OnConnect(IUnknown*) override {
    log_.events.push_back("connect");
    return log_.connectFails ? E_NOINTERFACE : S_OK;
  }
  HRESULT OnDisconnect() override { return Add("disconnect"); }
  HRESULT OnActivate() override {
    // The dialog is there, placed, when the page hears of its activation.
    WindowInfo info{};
    // Logging the position shows that the dialog was already placed at the rect passed to
    // Activate.
    log_.events.push_back(GetWindowInfo(Dialog(), &info)
                              ? "activate at " + std::to_string(info.x) + "," + std::to_string(info.y)
                              : "activate without a dialog");
    return S_OK;
  }
  HRESULT OnDeactivate() override {
    // Logged while the dialog still exists, so the hook runs before the dialog is destroyed.
    log_.events.push_back(IsWindow(Dialog()) ? "deactivate" : "deactivate without a dialog");
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    log_.events.push_back("apply");
    return log_.applyAnswer;
  }
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM) override {
    // init is logged only if Dialog() already returns the dialog while WM_INITDIALOG is handled.
    if (message == WM_INITDIALOG) log_.events.push_back(dialog == Dialog() ? "init" : "init before the page knew");
    if (message == WM_COMMAND) log_.events.push_back("command " + std::to_string(LOWORD(wParam)));
    return 0;
  }

 private:
  HRESULT Add(const char* e) {
    log_.events.push_back(e);
    return S_OK;
  }
  Log& log_;
};

// Counts references, so tests see SetPageSite take one and clearing the site give it back, and
// keeps each status flag reported.
class Site : public IPropertyPageSite {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT OnStatusChange(std::uint32_t flags) override {
    changes.push_back(flags);
    return S_OK;
  }
  int refs = 0;
  std::vector<std::uint32_t> changes;
};

// The connected object: fixed counts and no interfaces, enough for the page's base to hold it.
struct Owner : IUnknown {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

using Events = std::vector<std::string>;

TEST_F(Resources, InfoComesFromTheModulesDialogAndString) {
  Log log;
  auto* page = new CTestPage(log);
  PROPPAGEINFO info{};
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Sample");
  EXPECT_EQ(info.size.cx, 90);
  EXPECT_EQ(info.size.cy, 40);
  // The title is allocated for the caller, who frees it.
  CoTaskMemFree(info.pszTitle);
  EXPECT_EQ(page->GetPageInfo(nullptr), E_POINTER);

  // A missing title leaves the tab blank; a missing dialog is no page at all.
  RegisterStringResource(kModule, kTitle, u"");
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"");
  CoTaskMemFree(info.pszTitle);
  // A second module with no resources registered: GetPageInfo and Activate both fail and no dialog
  // is made.
  auto* orphan = new CTestPage(log, HINSTANCE{0x5e5e0002});
  EXPECT_EQ(orphan->GetPageInfo(&info), E_FAIL);
  const RECT r{0, 0, 10, 10};
  EXPECT_EQ(orphan->Activate(kNullWindow, &r, false), E_FAIL);
  EXPECT_TRUE(orphan->Dialog().IsNull());
  orphan->Release();
  page->Release();
}

TEST_F(Resources, TheDialogLivesFromActivateToDeactivate) {
  Log log;
  auto* page = new CTestPage(log);
  const HWND parent = CreateDialogIndirect({1, u"Frame", 200, 100, u"MS Shell Dlg", 8, {}}, kNullWindow, nullptr, 0);
  const RECT rect{12, 30, 102, 70};
  // A null rect is refused before any dialog is made.
  EXPECT_EQ(page->Activate(parent, nullptr, false), E_POINTER);
  ASSERT_EQ(page->Activate(parent, &rect, false), S_OK);
  const HWND dialog = page->Dialog();
  ASSERT_TRUE(IsWindow(dialog));
  WindowInfo info{};
  ASSERT_TRUE(GetWindowInfo(dialog, &info));
  EXPECT_TRUE(info.child);
  EXPECT_EQ(info.owner, parent);
  EXPECT_EQ(page->Activate(parent, &rect, false), E_UNEXPECTED);  // one dialog at a time

  Click(dialog, kButton);  // the dialog's messages reach the page
  const RECT moved{40, 50, 130, 90};
  ASSERT_EQ(page->Move(&moved), S_OK);
  ASSERT_TRUE(GetWindowInfo(dialog, &info));
  EXPECT_EQ(info.x, 40);
  EXPECT_EQ(info.y, 50);

  ASSERT_EQ(page->Deactivate(), S_OK);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_TRUE(page->Dialog().IsNull());
  EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
  EXPECT_EQ(page->Move(&moved), E_UNEXPECTED);
  // WM_INITDIALOG reaches the page before OnActivate, the click arrives as command 20, and Move
  // logs nothing.
  EXPECT_EQ(log.events, (Events{"init", "activate at 12,30", "command 20", "deactivate"}));

  // Again, and a page let go of while active takes its dialog with it.
  ASSERT_EQ(page->Activate(parent, &rect, false), S_OK);
  const HWND second = page->Dialog();
  EXPECT_NE(second, dialog);
  // Releasing the last reference while active destroys the dialog as well.
  page->Release();
  EXPECT_FALSE(IsWindow(second));
  DestroyWindow(parent);
}

TEST_F(Resources, ObjectsConnectOnceAndDisconnectOnce) {
  Log log;
  auto* page = new CTestPage(log);
  Owner filter;
  // The page takes exactly one object: two give E_INVALIDARG, a null array or a null entry gives
  // E_POINTER, and clearing when nothing is connected is S_OK.
  IUnknown* objects[] = {&filter, &filter};
  IUnknown* none[] = {nullptr};
  EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
  EXPECT_EQ(page->SetObjects(1, none), E_POINTER);
  EXPECT_EQ(page->SetObjects(2, objects), E_INVALIDARG);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);  // nothing to let go of
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);
  // A second connection while connected is refused; clearing twice is harmless and disconnects
  // once.
  EXPECT_EQ(page->SetObjects(1, objects), E_UNEXPECTED);
  ASSERT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(log.events, (Events{"connect", "disconnect"}));

  // A refused connection leaves nothing to disconnect and nothing to apply.
  log.events.clear();
  log.connectFails = true;
  Site site;
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  // When OnConnect refuses, the page stays unconnected: Apply on the dirty page gives
  // E_UNEXPECTED, and clearing calls no OnDisconnect.
  EXPECT_EQ(page->SetObjects(1, objects), E_NOINTERFACE);
  page->SetDirty();
  EXPECT_EQ(page->Apply(), E_UNEXPECTED);
  EXPECT_EQ(page->SetObjects(0, nullptr), S_OK);
  EXPECT_EQ(log.events, (Events{"connect"}));
  page->SetPageSite(nullptr);
  page->Release();
}

TEST_F(Resources, DirtyPagesTellTheirSiteAndApplyOnce) {
  Log log;
  auto* page = new CTestPage(log);
  Site site;
  Owner filter;
  IUnknown* objects[] = {&filter};
  // Clearing a site that was never set is refused, and so is setting a second one.
  EXPECT_EQ(page->SetPageSite(nullptr), E_UNEXPECTED);
  ASSERT_EQ(page->SetPageSite(&site), S_OK);
  EXPECT_EQ(site.refs, 1);
  EXPECT_EQ(page->SetPageSite(&site), E_UNEXPECTED);
  ASSERT_EQ(page->SetObjects(1, objects), S_OK);

  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  // A clean page answers Apply with S_OK without calling OnApplyChanges, as the event list below
  // shows.
  EXPECT_EQ(page->Apply(), S_OK);  // clean: nothing is applied
  page->SetDirty();
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  // SetDirty reports PROPPAGESTATUS_DIRTY to the site once.
  EXPECT_EQ(site.changes, (std::vector<std::uint32_t>{PROPPAGESTATUS_DIRTY}));

  // A failed apply stays dirty; a good one cleans the page.
  log.applyAnswer = E_FAIL;
  EXPECT_EQ(page->Apply(), E_FAIL);
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  log.applyAnswer = S_OK;
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(page->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page->Apply(), S_OK);
  EXPECT_EQ(log.events, (Events{"connect", "apply", "apply"}));

  MSG key{kNullWindow, WM_KEYDOWN, VK_RETURN, 0};
  // This page does not override TranslateAccelerator, and the base answers E_NOTIMPL.
  EXPECT_EQ(page->TranslateAccelerator(&key), E_NOTIMPL);

  ASSERT_EQ(page->SetPageSite(nullptr), S_OK);
  EXPECT_EQ(site.refs, 0);
  page->SetDirty();  // without a site the flag is still kept
  EXPECT_EQ(page->IsPageDirty(), S_OK);
  // Apply needs a site even when the page is connected and dirty, and no further change is
  // reported.
  EXPECT_EQ(page->Apply(), E_UNEXPECTED);
  EXPECT_EQ(site.changes.size(), 1u);
  page->SetObjects(0, nullptr);
  page->Release();
}

TEST_F(Resources, QueryInterfaceAnswersThePageInterface) {
  Log log;
  auto* page = new CTestPage(log);
  void* p = nullptr;
  // The query adds a reference, dropped just after, so the final Release still frees the page.
  ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, &p), S_OK);
  EXPECT_EQ(p, static_cast<IPropertyPage*>(page));
  static_cast<IPropertyPage*>(p)->Release();
  EXPECT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPageSite, &p), E_NOINTERFACE);
  page->Release();
}

}  // namespace
}  // namespace vordic
