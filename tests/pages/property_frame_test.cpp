// The property frame over two pages of a test module, created by class id
// through a registry of the test's own: what the pages see of tabs, Apply,
// OK, Cancel and keys.

#include "platform/ui/property_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry/co_create.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_thread.h"
#include "tests/pages/probe_page.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CLSID_ProbePageA;
using test::CLSID_ProbePageB;
using Events = std::vector<std::string>;

// The object the frame shows: it hears from its pages and tells them what to answer.
class Probe : public test::IPageProbe {
 public:
  // Hands out only IUnknown and IPageProbe, counting each reference in refs so a test can check
  // that every page gave back what it took.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != test::IID_IPageProbe) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<test::IPageProbe*>(this);
    return S_OK;
  }
  // The count only goes up and down; nothing is deleted, because the probe is a fixture member.
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  void Record(char page, const char* event) override { events.push_back(std::string(1, page) + " " + event); }
  // Page B always declines keys; page A answers whatever the test set.
  HRESULT AcceleratorAnswer(char page) override { return page == 'A' ? acceleratorA : E_NOTIMPL; }
  HRESULT ApplyAnswer(char page) override { return page == 'A' ? applyA : applyB; }

  // The events since the last call.
  Events Take() { return std::exchange(events, {}); }

  // Outstanding references: for example, 2 after opening two pages, one for each page's OnConnect.
  long refs = 0;
  Events events;
  HRESULT acceleratorA = E_NOTIMPL;
  // Both pages apply successfully unless a test sets E_FAIL.
  HRESULT applyA = S_OK, applyB = S_OK;
};

// An object that is no probe: the pages refuse it.
struct Stranger : IUnknown {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
};

// Each test gets a registry file in its own temp directory, with the probe module registered in it
// so both page class ids can be created.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before loading and registering, so the registration lands in this test's registry file.
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    ModuleEntryPoints probes{};
    std::string why;
    ASSERT_TRUE(LoadModule(PROBE_PAGES, &probes, &why)) << why;
    ASSERT_EQ(probes.DllRegisterServer(), S_OK);
    // The window count before any frame exists, which ExpectNothingLeft compares against.
    windowsBefore_ = Windows().size();
  }
  // A frame still open is closed before it is dropped, and then unused modules are freed before
  // the registry variable goes away.
  void TearDown() override {
    if (frame_ && frame_->IsOpen()) frame_->Close();
    frame_.reset();
    CoFreeUnusedLibraries();
    unsetenv("VORDIC_REGISTRY");
  }

  // Opens both pages over the probe and records each close result in closed_; the opening events
  // are taken so each test starts from an empty log.
  void Open() {
    ASSERT_EQ(PropertyFrame::Open(
                  kNullWindow, u"Probe", {&probe_}, {CLSID_ProbePageA, CLSID_ProbePageB},
                  [this](bool ok) { closed_.push_back(ok); }, &frame_),
              S_OK);
    ASSERT_TRUE(frame_);
    window_ = frame_->Window();
    probe_.Take();
  }

  // The page dialog the frame shows: its one child window.
  HWND Page() const {
    // Looks at every window for a child owned by the frame; a second match is reported, and the
    // last one found is returned.
    HWND found{};
    for (const HWND w : Windows()) {
      WindowInfo info{};
      if (GetWindowInfo(w, &info) && info.child && info.owner == window_) {
        EXPECT_TRUE(found.IsNull()) << "two pages shown at once";
        found = w;
      }
    }
    return found;
  }
  // Answers 0 when no page is found or the page has no template.
  int PageResource() const {
    const DialogTemplate* t = WindowTemplate(Page());
    return t ? t->resource : 0;
  }
  bool ApplyOffered() const { return IsWindowEnabled(GetDlgItem(window_, kFrameApplyId)); }
  int TabSelection() const {
    return static_cast<int>(SendMessage(GetDlgItem(window_, kFrameTabId), TCM_GETCURSEL, 0, 0));
  }
  // Whether the module holds no object any more: every page was let go of.
  static bool PagesReleased() {
    ModuleEntryPoints probes{};
    // The module can unload only once it holds no live objects, so S_OK means every page was
    // released.
    return LoadModule(PROBE_PAGES, &probes) && probes.DllCanUnloadNow() == S_OK;
  }
  // Window count back at the baseline, no probe references, and no live pages.
  void ExpectNothingLeft() const {
    EXPECT_EQ(Windows().size(), windowsBefore_);
    EXPECT_EQ(probe_.refs, 0);
    EXPECT_TRUE(PagesReleased());
  }

  test::TempDir dir_;
  Probe probe_;
  std::shared_ptr<PropertyFrame> frame_;
  HWND window_{};
  std::vector<bool> closed_;
  std::size_t windowsBefore_ = 0;
};

TEST_F(Frames, OpensWithATabPerPageAndShowsTheFirst) {
  ASSERT_EQ(
      PropertyFrame::Open(kNullWindow, u"Probe", {&probe_}, {CLSID_ProbePageA, CLSID_ProbePageB}, nullptr, &frame_),
      S_OK);
  window_ = frame_->Window();
  // Each page is given its site and the object once, before any is shown.
  EXPECT_EQ(probe_.Take(), (Events{"A connect", "B connect", "A init", "A activate"}));
  // One reference for each page, taken in OnConnect.
  EXPECT_EQ(probe_.refs, 2);

  const DialogTemplate* t = WindowTemplate(window_);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->caption, u"Probe Properties");
  EXPECT_FALSE(t->child);
  const ControlState* tabs = Control(window_, kFrameTabId);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->kind, ControlKind::Tab);
  // The tab titles come from string resources 1 and 2 of the module.
  EXPECT_EQ(tabs->items, (std::vector<std::u16string>{u"Alpha", u"Beta"}));
  EXPECT_EQ(tabs->selection, 0);
  EXPECT_EQ(frame_->ActivePage(), 0);
  EXPECT_EQ(frame_->PageCount(), 2);

  // The page lies inside the tab control, below the tabs, and the largest
  // page fits: B is the widest (150), A the tallest (80).
  EXPECT_EQ(PageResource(), test::kProbeDialogA);
  WindowInfo page{};
  ASSERT_TRUE(GetWindowInfo(Page(), &page));
  const ControlTemplate* tab = nullptr;
  for (const ControlTemplate& c : t->controls) {
    if (c.id == kFrameTabId) tab = &c;
  }
  ASSERT_NE(tab, nullptr);
  EXPECT_GT(page.x, tab->x);
  // More than 8 units below the tab control's top, so the page sits below the tab strip.
  EXPECT_GT(page.y, tab->y + 8);
  // The tab control must hold the widest page (B, 150) and the tallest (A, 80), although only A is
  // shown.
  EXPECT_GE(tab->x + tab->cx, page.x + 150);
  EXPECT_GE(tab->y + tab->cy, page.y + 80);
  for (const ControlTemplate& c : t->controls) {
    if (c.id == IDOK || c.id == IDCANCEL || c.id == kFrameApplyId) {
      EXPECT_GE(c.y, tab->y + tab->cy) << "button " << c.id;
      EXPECT_LE(c.x + c.cx, t->cx);
      EXPECT_LE(c.y + c.cy, t->cy);
    }
  }
  // Nothing is dirty yet, so Apply is not offered, while OK and Cancel are.
  EXPECT_FALSE(ApplyOffered());
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, IDOK)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, IDCANCEL)));
}

TEST_F(Frames, ATabChangeDeactivatesTheShownPageBeforeActivatingTheNext) {
  Open();
  const HWND first = Page();
  SelectItem(window_, kFrameTabId, 1);
  EXPECT_EQ(probe_.Take(), (Events{"A deactivate", "B init", "B activate"}));
  // The deactivated page's window is destroyed; B gets a freshly created dialog, hence "B init".
  EXPECT_FALSE(IsWindow(first));
  EXPECT_EQ(PageResource(), test::kProbeDialogB);
  EXPECT_EQ(frame_->ActivePage(), 1);
  EXPECT_EQ(TabSelection(), 1);

  // No tab there: the shown page stays.
  SelectItem(window_, kFrameTabId, 5);
  EXPECT_EQ(probe_.Take(), Events{});
  EXPECT_EQ(TabSelection(), 1);
  EXPECT_EQ(PageResource(), test::kProbeDialogB);

  SelectItem(window_, kFrameTabId, 0);
  EXPECT_EQ(probe_.Take(), (Events{"B deactivate", "A init", "A activate"}));
  EXPECT_EQ(PageResource(), test::kProbeDialogA);
}

TEST_F(Frames, ApplyIsOfferedWhileAPageIsDirtyAndAppliesOnlyDirtyPages) {
  Open();
  Click(Page(), test::kProbeButton);
  EXPECT_TRUE(ApplyOffered());
  Click(window_, kFrameApplyId);
  // Clicking the button logs "command" and makes A dirty; Apply then applies A and clears it.
  EXPECT_EQ(probe_.Take(), (Events{"A command", "A apply"}));
  EXPECT_FALSE(ApplyOffered());

  // A page not shown stays dirty, and keeps Apply offered.
  SelectItem(window_, kFrameTabId, 1);
  Click(Page(), test::kProbeButton);
  SelectItem(window_, kFrameTabId, 0);
  EXPECT_TRUE(ApplyOffered());
  probe_.Take();

  // A page that fails to apply stays dirty: Apply is still offered.
  probe_.applyB = E_FAIL;
  Click(window_, kFrameApplyId);
  // A is shown but was already applied, so only the dirty page B is asked to apply.
  EXPECT_EQ(probe_.Take(), Events{"B apply"});
  EXPECT_TRUE(ApplyOffered());
  probe_.applyB = S_OK;
  Click(window_, kFrameApplyId);
  EXPECT_EQ(probe_.Take(), Events{"B apply"});
  EXPECT_FALSE(ApplyOffered());
  // Apply never closes the frame or calls the callback.
  EXPECT_TRUE(frame_->IsOpen());
  EXPECT_TRUE(closed_.empty());
}

// One way of closing the frame: name also serves as the test name and tells key cases apart, and
// ok is the result the callback should get.
struct Closing {
  const char* name;
  void (*act)(HWND frame, HWND page);
  bool ok;
};

// Enter is pressed in the page's edit and Escape on the frame's OK button; OK and Enter apply, the
// others cancel.
const Closing kClosings[] = {
    {"OkButton", [](HWND frame, HWND) { Click(frame, IDOK); }, true},
    {"CancelButton", [](HWND frame, HWND) { Click(frame, IDCANCEL); }, false},
    {"EnterInThePage", [](HWND, HWND page) { PressKey(GetDlgItem(page, test::kProbeEdit), VK_RETURN, 0); }, true},
    {"EscapeOnTheFrame", [](HWND frame, HWND) { PressKey(GetDlgItem(frame, IDOK), VK_ESCAPE, 0); }, false},
    {"CloseBox", [](HWND frame, HWND) { SendMessage(frame, WM_CLOSE, 0, 0); }, false},
};

class FrameClosings : public Frames, public ::testing::WithParamInterface<Closing> {};

// Expected close order: apply when ok, deactivate the shown page, then disconnect every page in
// tab order.
TEST_P(FrameClosings, CloseTheFrameAndLetThePagesGo) {
  Open();
  Click(Page(), test::kProbeButton);  // A has something to apply
  probe_.Take();
  const HWND page = Page();
  GetParam().act(window_, page);

  Events expected = {"A deactivate", "A disconnect", "B disconnect"};
  if (GetParam().ok) expected.insert(expected.begin(), "A apply");
  // Keys went to the page first.
  if (std::string(GetParam().name).find("Enter") != std::string::npos ||
      std::string(GetParam().name).find("Escape") != std::string::npos) {
    // Inserted after "A apply", so it comes first: acceleratorA is E_NOTIMPL, and the page
    // declines the key before the frame acts on it.
    expected.insert(expected.begin(), "A accelerator");
  }
  EXPECT_EQ(probe_.Take(), expected);
  EXPECT_FALSE(frame_->IsOpen());
  EXPECT_TRUE(frame_->Window().IsNull());
  EXPECT_EQ(frame_->ActivePage(), -1);
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_FALSE(IsWindow(page));
  EXPECT_EQ(closed_, std::vector<bool>{GetParam().ok});
  ExpectNothingLeft();
  // Closing again returns S_OK and does not call the callback a second time.
  EXPECT_EQ(frame_->Close(), S_OK);  // once closed, closing again does nothing
  EXPECT_EQ(closed_.size(), 1u);
}

// Each instance is named after its Closing entry.
INSTANTIATE_TEST_SUITE_P(Ways, FrameClosings, ::testing::ValuesIn(kClosings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Frames, OkStaysOpenOnThePageThatFailedToApply) {
  Open();
  Click(Page(), test::kProbeButton);
  SelectItem(window_, kFrameTabId, 1);
  Click(Page(), test::kProbeButton);
  probe_.applyA = E_FAIL;
  probe_.Take();
  Click(window_, IDOK);
  // Both dirty pages are applied in tab order although B is shown; A's failure makes the frame
  // switch back to A and stay open.
  EXPECT_EQ(probe_.Take(), (Events{"A apply", "B apply", "B deactivate", "A init", "A activate"}));
  EXPECT_TRUE(frame_->IsOpen());
  EXPECT_EQ(frame_->ActivePage(), 0);
  EXPECT_TRUE(ApplyOffered());
  EXPECT_TRUE(closed_.empty());

  probe_.applyA = S_OK;
  Click(window_, IDOK);
  // B applied successfully before, so only A is asked again.
  EXPECT_EQ(probe_.Take(), (Events{"A apply", "A deactivate", "A disconnect", "B disconnect"}));
  EXPECT_EQ(closed_, std::vector<bool>{true});
}

TEST_F(Frames, KeysGoToTheShownPageFirst) {
  Open();
  const HWND edit = GetDlgItem(Page(), test::kProbeEdit);
  // The page keeps what it takes: Enter does not reach the frame.
  probe_.acceleratorA = S_OK;
  PressKey(edit, VK_RETURN, 0);
  PressKey(edit, VK_ESCAPE, 0);
  EXPECT_EQ(probe_.Take(), (Events{"A accelerator", "A accelerator"}));
  EXPECT_TRUE(frame_->IsOpen());

  // What neither takes reaches the dialog of the focused control.
  probe_.acceleratorA = E_NOTIMPL;
  PressKey(edit, 'X', kModControl);
  // The page declines Ctrl+X, the frame has no use for it, so the page dialog gets it as
  // WM_KEYDOWN.
  EXPECT_EQ(probe_.Take(), (Events{"A accelerator", "A keydown"}));
  EXPECT_TRUE(frame_->IsOpen());

  // The frame's own controls offer their keys to the page as well.
  SelectItem(window_, kFrameTabId, 1);
  probe_.Take();
  PressKey(GetDlgItem(window_, kFrameTabId), 'Y', 0);
  // No "keydown" follows because the focused control belongs to the frame, not to page B's dialog.
  EXPECT_EQ(probe_.Take(), Events{"B accelerator"});  // and the frame has no use for Y
  EXPECT_TRUE(frame_->IsOpen());
}

// The callback runs inside the Cancel click and opens a new frame over the same probe.
TEST_F(Frames, ACallbackMayOpenTheFrameAgain) {
  std::shared_ptr<PropertyFrame> again;
  ASSERT_EQ(
      PropertyFrame::Open(
          kNullWindow, u"Probe", {&probe_}, {CLSID_ProbePageA},
          [&](bool) { PropertyFrame::Open(kNullWindow, u"Probe", {&probe_}, {CLSID_ProbePageA}, nullptr, &again); },
          &frame_),
      S_OK);
  Click(frame_->Window(), IDCANCEL);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->IsOpen());
  // One reference left: the first frame's page was let go and the new frame's page holds the
  // probe.
  EXPECT_EQ(probe_.refs, 1);
  again->Close();
  EXPECT_EQ(probe_.refs, 0);
}

TEST_F(Frames, TheModalFormRunsUntilOkOrCancel) {
  test::ScriptedUi ui;
  std::vector<HWND> shown;
  // ScriptedUi calls this while the modal frame is up: it clicks A's button, switches to B, then
  // presses OK.
  ui.onModal = [&](HWND frame) {
    shown.push_back(frame);
    WindowInfo info{};
    GetWindowInfo(frame, &info);
    EXPECT_TRUE(info.modal);
    EXPECT_EQ(info.x, 30);
    EXPECT_EQ(info.y, 40);
    window_ = frame;
    Click(Page(), test::kProbeButton);
    SelectItem(frame, kFrameTabId, 1);
    Click(frame, IDOK);
  };
  IUnknown* objects[] = {&probe_};
  const CLSID pages[] = {CLSID_ProbePageA, CLSID_ProbePageB};
  // One object and two pages, with the frame placed at 30, 40; the call returns only after the
  // script is done.
  EXPECT_EQ(OleCreatePropertyFrame(kNullWindow, 30, 40, u"Probe", 1, objects, 2, pages), S_OK);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(IsWindow(shown[0]));
  EXPECT_EQ(probe_.Take(), (Events{"A connect", "B connect", "A init", "A activate", "A command", "A deactivate",
                                   "B init", "B activate", "A apply", "B deactivate", "A disconnect", "B disconnect"}));
  ExpectNothingLeft();

  // The front end leaves without an answer: cancelled, nothing applied.
  ui.onModal = [&](HWND frame) {
    window_ = frame;
    Click(Page(), test::kProbeButton);
  };
  EXPECT_EQ(OleCreatePropertyFrame(kNullWindow, 0, 0, u"Probe", 1, objects, 2, pages), S_OK);
  const Events events = probe_.Take();
  EXPECT_EQ(std::count(events.begin(), events.end(), "A apply"), 0);
  EXPECT_EQ(events.back(), "B disconnect");
  ExpectNothingLeft();
}

struct BadOpening {
  const char* name;
  // Objects are encoded as integers so the table can stay constant; they are turned into pointers
  // in the test.
  std::vector<int> objects;  // 0 null, 1 the probe, 2 a stranger
  std::vector<CLSID> pages;
  HRESULT expected;
};

// TooManyPages is one above kMaxFramePages. In UnknownClass, page A can already be connected when
// B fails to be created.
const BadOpening kBadOpenings[] = {
    {"NoObjects", {}, {CLSID_ProbePageA}, E_INVALIDARG},
    {"NullObject", {0}, {CLSID_ProbePageA}, E_INVALIDARG},
    {"NoPages", {1}, {}, E_INVALIDARG},
    {"TooManyPages", {1}, std::vector<CLSID>(kMaxFramePages + 1, CLSID_ProbePageA), E_INVALIDARG},
    {"UnknownClass", {1}, {CLSID_ProbePageA, MakeGuid("{00000000-1111-2222-3333-444444444444}")}, REGDB_E_CLASSNOTREG},
    {"ObjectThePagesRefuse", {2}, {CLSID_ProbePageA, CLSID_ProbePageB}, E_NOINTERFACE},
    {"TwoObjects", {1, 1}, {CLSID_ProbePageA}, E_INVALIDARG},
};

class FrameRefusals : public Frames, public ::testing::WithParamInterface<BadOpening> {};

// Each bad input is tried on both the modeless and the modal API; neither may create a frame, call
// the callback or leave windows, references or pages behind.
TEST_P(FrameRefusals, LeaveNothingOpen) {
  Stranger stranger;
  std::vector<IUnknown*> objects;
  for (const int o : GetParam().objects) {
    objects.push_back(o == 0 ? nullptr : o == 1 ? static_cast<IUnknown*>(&probe_) : &stranger);
  }
  bool told = false;
  EXPECT_EQ(PropertyFrame::Open(
                kNullWindow, u"Probe", objects, GetParam().pages, [&](bool) { told = true; }, &frame_),
            GetParam().expected);
  EXPECT_FALSE(frame_);
  EXPECT_EQ(
      OleCreatePropertyFrame(kNullWindow, 0, 0, u"Probe", static_cast<std::uint32_t>(objects.size()), objects.data(),
                             static_cast<std::uint32_t>(GetParam().pages.size()), GetParam().pages.data()),
      GetParam().expected);
  EXPECT_FALSE(told);
  ExpectNothingLeft();
  // Pages made before the failure were given back their object.
  const Events events = probe_.Take();
  // Each connect must be matched by a disconnect, so no page keeps the object.
  EXPECT_EQ(std::count(events.begin(), events.end(), "A connect"),
            std::count(events.begin(), events.end(), "A disconnect"));
}

INSTANTIATE_TEST_SUITE_P(Sets, FrameRefusals, ::testing::ValuesIn(kBadOpenings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Frames, OnlyTheUserInterfaceThreadOpensOrClosesFrames) {
  RunUiLoop([] { return true; });  // this thread becomes the user-interface thread
  Open();
  HRESULT opened = S_OK, modal = S_OK, closed = S_OK;
  std::shared_ptr<PropertyFrame> other;
  // Open, the modal form and Close are each tried from another thread.
  std::thread([&] {
    opened = PropertyFrame::Open(kNullWindow, u"Probe", {&probe_}, {CLSID_ProbePageA}, nullptr, &other);
    IUnknown* objects[] = {&probe_};
    modal = OleCreatePropertyFrame(kNullWindow, 0, 0, u"Probe", 1, objects, 1, &CLSID_ProbePageA);
    closed = frame_->Close();
  }).join();
  // All three refuse with RPC_E_WRONG_THREAD, no second frame is made, and the first frame stays
  // open.
  EXPECT_EQ(opened, RPC_E_WRONG_THREAD);
  EXPECT_EQ(modal, RPC_E_WRONG_THREAD);
  EXPECT_EQ(closed, RPC_E_WRONG_THREAD);
  EXPECT_FALSE(other);
  EXPECT_TRUE(frame_->IsOpen());
}

// On E_NOINTERFACE the list is emptied of what it held, and a null object or a null list gives
// E_POINTER.
TEST(PropertyPagesOf, AnObjectWithoutPagesHasNone) {
  Stranger stranger;
  std::vector<CLSID> pages{CLSID_ProbePageA};
  EXPECT_EQ(GetPropertyPagesOf(&stranger, &pages), E_NOINTERFACE);
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(GetPropertyPagesOf(nullptr, &pages), E_POINTER);
  EXPECT_EQ(GetPropertyPagesOf(&stranger, nullptr), E_POINTER);
}

}  // namespace
}  // namespace vordic
