// The Main page on the scripted front end, over a stand-in filter that keeps
// a session record the way the overlay filter does and logs every call.

#include "pages/main_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_box.h"
#include "resources/overlay_resources.h"
#include "resources/resource_ids.h"
#include "session/product_key.h"
#include "session/recent_sessions.h"
#include "tests/pages/overlay_pages.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"

namespace vordic::test {
namespace {

// Module handle under which SetUp registers the overlay resources the page loads.
constexpr HINSTANCE kModule{0x6d610001};

std::string U8(const std::u16string& s) { return ToUtf8(s); }

// What the filter has on air, as the host side reports it: only the tally
// and the on-air record are asked of it here.
class FakeProgram : public IOverlayHost {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // Fixed counts: the object lives inside FakeFilter and is never freed through them.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT PreloadTitle(const char16_t*, char16_t*, std::uint32_t, std::shared_ptr<const imaging::Raster>*) override {
    return E_NOTIMPL;
  }
  HRESULT StartWithoutStore() override { return E_NOTIMPL; }
  HRESULT SetImageAlpha(std::int32_t) override { return E_NOTIMPL; }
  // The page reads only the state; the status-line test counts 1 and 2 as on and 0 and 3 as off.
  HRESULT GetTally(std::int32_t* s, double* level, double* left) override {
    *s = state;
    *level = *left = 0;
    return S_OK;
  }
  HRESULT SetViewTurn(std::int32_t, std::int32_t, std::int32_t, std::int32_t) override { return E_NOTIMPL; }
  // Fills only the on-air path, from which the status line takes the file name.
  HRESULT GetOnAir(CSessionRecord* r) override {
    CopyFixed(r->currentPath, path);
    return S_OK;
  }
  HRESULT GetLastDroppedTake(std::uint64_t*, char16_t*, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT GetLastSessionChange(std::uint64_t*, std::int32_t*, char16_t*, std::uint32_t) override {
    return E_NOTIMPL;
  }

  std::int32_t state = 0;
  std::u16string path;
};

// The filter's side of the control interface, with the record functions the
// overlay filter uses; OpenSession and SaveSessionAs do what a test says.
class FakeFilter : public IOverlayControl {
 public:
  // IOverlayHost resolves to the embedded program, so the page reaches the tally through the same
  // object it was connected to.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IOverlayHost) {
      *out = static_cast<IOverlayHost*>(&program);
      return S_OK;
    }
    if (iid != IID_IOverlayControl && iid != IID_IUnknown) return E_NOINTERFACE;
    *out = static_cast<IOverlayControl*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // Each call is logged by name, and tests compare the log with exact lists, so an extra or
  // reordered call fails them.
  HRESULT GetSession(CSessionRecord* r) override {
    return Log("GetSession", [&] { GetSessionFields(record, *r); });
  }
  HRESULT ApplyTitle(CSessionRecord* r) override {
    // Every path asked for is recorded, even one the filter then refuses.
    applied.push_back(U8(std::u16string(r->currentPath, FixedLength(r->currentPath))));
    // A refused take leaves the record and the program untouched, which the dropped-take test
    // relies on.
    if (applyResult != S_OK) return Log("ApplyTitle"), applyResult;
    // On air from the next frame: fading in, as far as the tally goes.
    program.state = 1;
    program.path.assign(r->currentPath, FixedLength(r->currentPath));
    return Log("ApplyTitle", [&] { ApplyTitleFields(record, *r); });
  }
  HRESULT GetVideoSize(std::int32_t* w, std::int32_t* h) override {
    *w = width;
    *h = height;
    return Log("GetVideoSize");
  }
  HRESULT GetPreferences(CSessionRecord* r) override {
    return Log("GetPreferences", [&] { GetPreferencesFields(pending, record, *r); });
  }
  HRESULT SetPreferences(CSessionRecord* r) override {
    return Log("SetPreferences", [&] { SetPreferencesFields(pending, record, *r); });
  }
  HRESULT ResetPreferences() override {
    return Log("ResetPreferences", [&] { ResetPreferencesFields(pending, record); });
  }
  HRESULT FadeOutTitle(double s) override { return Log("FadeOutTitle " + std::to_string(s)); }
  HRESULT RemoveTitle(double s) override { return Log("RemoveTitle " + std::to_string(s)); }
  HRESULT SetSession(CSessionRecord* r) override {
    return Log("SetSession", [&] { SetSessionFields(record, pending, *r); });
  }
  HRESULT OpenSession(std::int32_t ask) override {
    Log("OpenSession " + std::to_string(ask));
    // Without a script OpenSession fails, leaving the session as it was.
    return onOpen ? onOpen(ask) : E_FAIL;
  }
  HRESULT SaveSessionAs(std::int32_t ask) override {
    Log("SaveSessionAs " + std::to_string(ask));
    // SaveSessionAs always succeeds; onSave may change the session name for the page to read back.
    if (onSave) onSave(ask);
    return S_OK;
  }
  HRESULT SaveStore(std::int32_t v) override { return Log("SaveStore " + std::to_string(v)); }
  HRESULT GetMainWindow(CSessionRecord* r) override {
    return Log("GetMainWindow", [&] { r->mainWindow = record.mainWindow; });
  }
  HRESULT SetMainWindow(CSessionRecord* r) override {
    return Log("SetMainWindow", [&] { record.mainWindow = r->mainWindow; });
  }
  HRESULT GetPreferencesWindow(CSessionRecord* r) override {
    return Log("GetPreferencesWindow", [&] { r->preferencesWindow = record.preferencesWindow; });
  }
  HRESULT SetPreferencesWindow(CSessionRecord* r) override {
    return Log("SetPreferencesWindow", [&] { record.preferencesWindow = r->preferencesWindow; });
  }

  // Appends at record.count, with the path under /titles/ and the bare name as the title.
  void AddTitles(std::initializer_list<const char16_t*> names) {
    for (const char16_t* n : names) {
      CopyFixed(record.paths[record.count], u"/titles/" + std::u16string(n));
      CopyFixed(record.titles[record.count], n);
      ++record.count;
    }
  }
  // Calls whose text starts with prefix, in order; the empty prefix returns them all.
  std::vector<std::string> Calls(const std::string& prefix = "") const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }

  CSessionRecord record;
  // Preferences held apart from the record; the preference functions read and write both.
  PendingPreferences pending;
  FakeProgram program;
  std::int32_t width = 720, height = 576;
  std::vector<std::string> calls;
  std::vector<std::string> applied;
  HRESULT applyResult = S_OK;  // what ApplyTitle answers
  std::function<HRESULT(int)> onOpen;
  std::function<void(int)> onSave;

 private:
  // Records the call, runs its effect if there is one, and always answers S_OK.
  HRESULT Log(const std::string& call, const std::function<void()>& effect = nullptr) {
    calls.push_back(call);
    if (effect) effect();
    return S_OK;
  }
};

// Counts the status changes that carry the dirty flag.
struct Site : IPropertyPageSite {
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnStatusChange(std::uint32_t flags) override {
    if (flags & PROPPAGESTATUS_DIRTY) ++dirty;
    return S_OK;
  }
  int dirty = 0;
};

// Answers questions from a script (OK when it runs out) and keeps every box.
class AnsweringBoxes : public IMessageBoxBackend {
 public:
  // Installs itself as the message-box backend for its lifetime and puts the previous one back on
  // destruction.
  AnsweringBoxes() { previous_ = SetMessageBoxBackend(this); }
  ~AnsweringBoxes() override { SetMessageBoxBackend(previous_); }
  int Show(HWND owner, const std::u16string& text, const std::u16string& caption, std::uint32_t flags) override {
    shown.push_back({U8(text), U8(caption), flags});
    // The low four bits of the flags give the button set; a box with only OK, or any question once
    // the script is empty, is answered IDOK.
    if ((flags & 0x0F) == MB_OK || answers.empty()) return IDOK;
    const int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  struct Box {
    std::string text, caption;
    std::uint32_t flags;
  };
  std::vector<int> answers;
  std::vector<Box> shown;

 private:
  IMessageBoxBackend* previous_;
};

class MainPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own registry file in the temporary folder.
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    RegisterOverlayResources(kModule);
    filter_.record.moduleInstance = kModule;
    frame_ = CreateDialogIndirect(
        DialogTemplate{1, u"frame", 400, 320, u"MS Shell Dlg", 8, {}, false, {}}, kNullWindow,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    // The frame hands each key to the page's TranslateAccelerator; S_OK means the page consumed
    // it, which is how PressKey reaches the page's shortcuts.
    SetKeyFilter(frame_, [this](const MSG& m) {
      MSG copy = m;
      return page_ && page_->TranslateAccelerator(&copy) == S_OK;
    });
  }
  void TearDown() override {
    DropPage();
    DestroyWindow(frame_);
    UnregisterResources(kModule);
    unsetenv("VORDIC_REGISTRY");
  }

  // The next Show makes a new page object, as a new frame would.
  void DropPage() {
    if (!page_) return;
    // Deactivate only while a dialog exists, then disconnect and drop the site before the last
    // reference goes.
    if (!page_->Dialog().IsNull()) page_->Deactivate();
    page_->SetObjects(0, nullptr);
    page_->SetPageSite(nullptr);
    page_->NonDelegatingRelease();
    page_ = nullptr;
  }
  // Connects and shows the page; returns its dialog.
  HWND Show() {
    // The page object is made once and kept, so Show on a kept page reactivates it with whatever
    // it already holds; DropPage forces a fresh one.
    if (!page_) {
      page_ = new CMainPage(nullptr, kModule);
      page_->NonDelegatingAddRef();
      page_->SetPageSite(&site_);
      IUnknown* object = &filter_;
      EXPECT_EQ(page_->SetObjects(1, &object), S_OK);
    }
    const RECT rect{0, 0, 379, 296};
    EXPECT_EQ(page_->Activate(frame_, &rect, false), S_OK);
    // The log is cleared after activation, so a test sees only the calls its own actions make.
    filter_.calls.clear();
    return page_->Dialog();
  }
  // What the filter does once a take's first frame is out: tells the page.
  static void FirstFrameOut(HWND d) {
    // The code goes in both wParam and lParam; the refresh tests show that a message whose lParam
    // does not match is ignored.
    SendMessage(d, WM_REFRESH_PAGES, kProgramChangedCode, static_cast<LPARAM>(kProgramChangedCode));
  }
  // The page hands its working copy to the filter, as leaving it does.
  const CSessionRecord& Leave() {
    // Deactivate hands the working copy over with SetSession; the filter's record is returned for
    // checking.
    EXPECT_EQ(page_->Deactivate(), S_OK);
    return filter_.record;
  }
  std::u16string Text(int id) const { return GetDlgItemText(page_->Dialog(), id); }
  ControlState& State(int id) const { return *Control(page_->Dialog(), id); }

  TempDir dir_;
  FakeFilter filter_;
  Site site_;
  HWND frame_{};
  CMainPage* page_ = nullptr;
};

TEST_F(MainPage, ActivationShowsTheFiltersSessionWithoutDirtyingThePage) {
  filter_.AddTitles({u"a.png", u"b.tga", u"c.gif"});
  // open_file 1 selects b.tga in the list, while program_file 2 names c.gif as on air.
  filter_.record.open_file = 1;
  filter_.record.program_file = 2;
  filter_.record.X_Offset = 12;
  filter_.record.Y_Offset = 34;
  filter_.record.fade_in = 1.5;
  filter_.record.fade_out = 10.75;
  filter_.record.graphic_opac = 200;
  CopyFixed(filter_.record.sessionName, u"news.qxs");
  AnsweringBoxes boxes;
  const HWND d = Show();
  EXPECT_EQ(Text(kVideoWidthLabel), u"720");
  EXPECT_EQ(Text(kVideoHeightLabel), u"576");
  EXPECT_EQ(Text(kXOffsetEdit), u"12");
  EXPECT_EQ(Text(kYOffsetEdit), u"34");
  EXPECT_EQ(Text(kFadeInEdit), u"1.5");
  EXPECT_EQ(Text(kFadeOutEdit), u"10.75");
  EXPECT_EQ(Text(kOpacityEdit), u"200");
  EXPECT_EQ(State(kOpacitySlider).position, 200);
  EXPECT_EQ(State(kOpacitySlider).rangeMax, 255);
  EXPECT_EQ(State(kTitleList).items, (std::vector<std::u16string>{u"a.png", u"b.tga", u"c.gif"}));
  EXPECT_EQ(State(kTitleList).selection, 1);
  EXPECT_EQ(Text(kStatusLine), u"Title (c.gif) is on.");
  EXPECT_EQ(Text(kSessionGroup), u"Session - news.qxs");
  EXPECT_FALSE(State(kPickButton).enabled);  // alpha blending by default
  EXPECT_FALSE(State(kColorMaskGroup).enabled);
  EXPECT_EQ(State(kMaskSwatch).image, 0u);
  for (const int id : {kUpButton, kFadeInButton, kClearButton, kNewButton}) EXPECT_NE(State(id).image, 0u) << id;
  // Activation leaves the page's dialog in the filter's main-window slot.
  EXPECT_EQ(filter_.record.mainWindow, d);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(site_.dirty, 0);
  // A title that cannot be read (the test names files that do not exist) is reported once.
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Could not open title file.");
  EXPECT_EQ(boxes.shown[0].caption, "");
  EXPECT_EQ(boxes.shown[0].flags, MB_OK | MB_ICONSTOP);
  // Leaving hands the same session back: activation stored nothing.
  const CSessionRecord& left = Leave();
  EXPECT_EQ(left.count, 3);
  EXPECT_EQ(left.open_file, 1);
  EXPECT_EQ(left.X_Offset, 12);
  EXPECT_DOUBLE_EQ(left.fade_in, 1.5);
  EXPECT_DOUBLE_EQ(left.fade_out, 10.75);
  // The only call after activation is the SetSession made by leaving.
  EXPECT_EQ(filter_.Calls(), std::vector<std::string>{"SetSession"});
}

TEST_F(MainPage, EveryControlCarriesItsTooltip) {
  const HWND d = Show();
  const std::pair<int, const char16_t*> tips[] = {
      {1025, u"Center the Title (Ctrl+G)"},
      {1000, u"Add a Title to the Session (Ctrl+W)"},
      {1001, u"Move Title Up 1 Pixel"},
      {1004, u"Move Title Down 1 Pixel"},
      {1003, u"Move Title Left 1 Pixel"},
      {1002, u"Move Title Right 1 Pixel"},
      {1005, u"Horizontal Offset from Selected Corner"},
      {1006, u"Vertical Offset from Selected Corner"},
      {1044, u"New Session (Ctrl+N)"},
      {1041, u"Open Session (Ctrl+O)"},
      {1042, u"Save As (Ctrl+A)"},
      {1047, u"Save Session (Ctrl+S)"},
      {1033, u"Current Session File List"},
      {1021, u"Open Color Selection Dialog (Ctrl+L)"},
      {1030, u"Apply Title with IN Fade Duration (Ctrl+I)"},
      {1031, u"Remove Title with OUT Fade Duration (Ctrl+U)"},
      {1043, u"Remove Title Immediately (Ctrl+Q)"},
      {1050, u"Open Recent Session (Ctrl+P)"},
      {1052, u"Remove Title from Session (Ctrl+R)"},
  };
  for (const auto& [id, text] : tips) EXPECT_EQ(Control(d, id)->tooltip, text) << id;
}

// The edit typed into, the text it shows afterwards, and a check of what leaving stored.
struct EditCase {
  const char* name;
  int id;
  std::u16string typed;
  std::u16string shown;  // the edit afterwards
  std::function<bool(const CSessionRecord&)> stored;
};

TEST_F(MainPage, EditsStoreWhatTheyReadAndMendWhatIsOutOfRange) {
  // Offset edits keep the typed text but store four digits; a negative fade is rewritten to 0;
  // opacity outside 0 to 255, above or below, is shown and stored as 255.
  const EditCase cases[] = {
      {"OffsetReadsFourDigits", kXOffsetEdit, u"12345", u"12345", [](auto& r) { return r.X_Offset == 1234; }},
      {"OffsetWithoutDigits", kYOffsetEdit, u"x", u"x", [](auto& r) { return r.Y_Offset == 0; }},
      {"NegativeFadeIsZero", kFadeInEdit, u"-2", u"0", [](auto& r) { return r.fade_in == 0.0; }},
      {"FadeHalf", kFadeInEdit, u"2.5", u"2.5", [](auto& r) { return r.fade_in == 2.5; }},
      {"FadeFourCharacters", kFadeOutEdit, u"10.75", u"10.75", [](auto& r) { return r.fade_out == 10.7; }},
      {"FadeInfinityIsNone", kFadeOutEdit, u"inf", u"inf", [](auto& r) { return r.fade_out == 0.0; }},
      {"OpacityTooLarge", kOpacityEdit, u"300", u"255", [](auto& r) { return r.graphic_opac == 255; }},
      {"OpacityNegative", kOpacityEdit, u"-5", u"255", [](auto& r) { return r.graphic_opac == 255; }},
      {"OpacityInRange", kOpacityEdit, u"128", u"128", [](auto& r) { return r.graphic_opac == 128; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fades start at 7, so a stored 0 proves the edit was read.
    filter_.record.fade_in = filter_.record.fade_out = 7.0;
    // A fresh page for each case, so edits from earlier cases do not carry over.
    DropPage();
    const HWND d = Show();
    TypeText(d, c.id, c.typed);
    EXPECT_EQ(Text(c.id), c.shown);
    if (c.id == kOpacityEdit) {
      // The slider follows what the edit finally shows.
      EXPECT_EQ(State(kOpacitySlider).position, ReadLeadingInteger(c.shown));
    }
    EXPECT_EQ(page_->IsPageDirty(), S_OK);
    EXPECT_TRUE(c.stored(Leave()));
  }
}

TEST_F(MainPage, TheSliderCountsWhenItIsLetGo) {
  const HWND d = Show();
  MoveSlider(d, kOpacitySlider, 128);
  EXPECT_EQ(Text(kOpacityEdit), u"128");
  // A thumb still held changes nothing.
  SendMessage(d, WM_HSCROLL, MAKEWPARAM(5, 0), static_cast<LPARAM>(GetDlgItem(d, kOpacitySlider).value));
  EXPECT_EQ(Leave().graphic_opac, 128);
}

struct MoveCase {
  int corner;
  int button;
  int x, y, expectedX, expectedY;
};

TEST_F(MainPage, ArrowButtonsMoveByCornerAndStopAtZero) {
  // From the bottom-right, Up takes y from 3 to 4 and Right takes x from 3 to 2; at the top-left
  // Up stops at 0; from the bottom-left Down takes y from 1 to 0.
  const MoveCase cases[] = {
      {CornerBottomRight, kUpButton, 3, 3, 3, 4},  {CornerTopLeft, kUpButton, 3, 0, 3, 0},
      {CornerTopLeft, kDownButton, 3, 3, 3, 4},    {CornerTopRight, kLeftButton, 3, 3, 4, 3},
      {CornerBottomLeft, kLeftButton, 0, 3, 0, 3}, {CornerBottomRight, kRightButton, 3, 3, 2, 3},
      {CornerTopLeft, kRightButton, 3, 3, 4, 3},   {CornerBottomLeft, kDownButton, 3, 1, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.corner) + " " + std::to_string(c.button));
    // The corner is set in both the record and the pending preferences, so the session and the
    // preferences the page reads agree.
    filter_.record.corner = filter_.pending.corner = c.corner;
    filter_.record.X_Offset = c.x;
    filter_.record.Y_Offset = c.y;
    DropPage();
    const HWND d = Show();
    Click(d, c.button);
    EXPECT_EQ(Text(kXOffsetEdit), FromUtf8(std::to_string(c.expectedX)));
    EXPECT_EQ(Text(kYOffsetEdit), FromUtf8(std::to_string(c.expectedY)));
    const CSessionRecord& r = Leave();
    EXPECT_EQ(r.X_Offset, c.expectedX);
    EXPECT_EQ(r.Y_Offset, c.expectedY);
  }
}

TEST_F(MainPage, CentringUsesTheVideoSizeOrTheStandInSizeWithoutVideo) {
  struct Case {
    int width, height, x, y;
  };
  // The titles named here do not exist: a title of no size sits in the middle.
  for (const Case& c : {Case{720, 576, 360, 288}, Case{0, 0, 160, 120}, Case{176, 144, 88, 72}}) {
    filter_.width = c.width;
    filter_.height = c.height;
    DropPage();
    const HWND d = Show();
    Click(d, kCenterButton);
    const CSessionRecord& r = Leave();
    EXPECT_EQ(r.X_Offset, c.x) << c.width;
    EXPECT_EQ(r.Y_Offset, c.y) << c.height;
  }
}

TEST_F(MainPage, ChoosingATitleTakesItAndCentresItOnlyWithAutoCenter) {
  filter_.AddTitles({u"a.png", u"b.png"});
  filter_.record.X_Offset = filter_.record.Y_Offset = 5;
  // With auto-center, the zero-sized b.png is centred in 720 x 576 at 360, 288; without it the
  // offsets stay at 5.
  for (const int autoCenter : {0, 1}) {
    SCOPED_TRACE(autoCenter);
    filter_.record.auto_center = filter_.pending.auto_center = autoCenter;
    DropPage();
    const HWND d = Show();
    SelectItem(d, kTitleList, 1);
    Click(d, kFadeInButton);
    FirstFrameOut(d);
    EXPECT_EQ(filter_.applied.back(), "/titles/b.png");
    EXPECT_EQ(Text(kStatusLine), u"Title (b.png) is on.");
    const CSessionRecord& r = Leave();
    EXPECT_EQ(r.open_file, 1);
    EXPECT_EQ(r.X_Offset, autoCenter ? 360 : 5);
    EXPECT_EQ(r.Y_Offset, autoCenter ? 288 : 5);
    // Reset for the next round, since leaving stored the centred offsets.
    filter_.record.X_Offset = filter_.record.Y_Offset = 5;
  }
}

// The status names only a take the filter took: one it dropped leaves the
// status, and the title it names, as they were.
TEST_F(MainPage, ADroppedTakeLeavesTheStatusAsItWas) {
  filter_.AddTitles({u"a.png", u"b.png"});
  filter_.record.program_file = 0;
  const HWND d = Show();
  EXPECT_EQ(Text(kStatusLine), u"Title (a.png) is on.");
  SelectItem(d, kTitleList, 1);
  // S_FALSE and E_FAIL are both takes the filter dropped.
  for (const HRESULT dropped : {S_FALSE, E_FAIL}) {
    filter_.applyResult = dropped;
    Click(d, kFadeInButton);
    EXPECT_EQ(Text(kStatusLine), u"Title (a.png) is on.");
  }
  // A take the filter took is said once its first frame is out, when the
  // filter tells the page: never ahead of the program.
  filter_.applyResult = S_OK;
  Click(d, kFadeInButton);
  EXPECT_EQ(Text(kStatusLine), u"Title (a.png) is on.");
  FirstFrameOut(d);
  EXPECT_EQ(Text(kStatusLine), u"Title (b.png) is on.");
  // The two refused takes and the one taken.
  EXPECT_EQ(filter_.Calls("ApplyTitle").size(), 3u);
  EXPECT_EQ(Leave().program_file, 1);
}

TEST_F(MainPage, FadeOutAndClearTakeTheTitleOffAndSayIt) {
  filter_.AddTitles({u"a.png"});
  filter_.record.program_file = 0;
  filter_.record.fade_out = 2.5;
  const HWND d = Show();
  EXPECT_EQ(Text(kStatusLine), u"Title (a.png) is on.");
  Click(d, kFadeOutButton);
  EXPECT_EQ(Text(kStatusLine), u"Title is off.");
  Click(d, kFadeOutButton);  // nothing on air: said all the same
  Click(d, kClearButton);
  EXPECT_EQ(filter_.Calls("FadeOutTitle").size(), 2u);
  // Fade-out uses the stored 2.5 seconds; Clear removes the title at once, with 0.
  EXPECT_EQ(filter_.Calls("FadeOutTitle")[0], "FadeOutTitle 2.500000");
  EXPECT_EQ(filter_.Calls("RemoveTitle"), std::vector<std::string>{"RemoveTitle 0.000000"});
  EXPECT_EQ(Text(kStatusLine), u"Title is off.");
  // With nothing on air, the program index is -1.
  EXPECT_EQ(Leave().program_file, -1);
}

// Taken by the API, a cue or a fade-out's end, the program changes without
// the page's buttons: told so, the status line says what the filter has on
// air (fading in counts as on, fading out as off).
TEST_F(MainPage, TheStatusLineFollowsTheProgramWhoeverTookIt) {
  filter_.AddTitles({u"a.png", u"b.png"});
  const HWND d = Show();
  struct Case {
    std::int32_t state;
    std::u16string path;
    std::u16string status;
  };
  // 1 (fading in) and 2 count as on, 3 (fading out) and 0 as off; a path outside the session is
  // named by its file name.
  const Case cases[] = {
      {2, u"/titles/b.png", u"Title (b.png) is on."},
      {1, u"/titles/a.png", u"Title (a.png) is on."},
      {3, u"/titles/a.png", u"Title is off."},
      {2, u"/elsewhere/api-take.png", u"Title (api-take.png) is on."},
      {0, u"/titles/a.png", u"Title is off."},
  };
  for (const Case& c : cases) {
    filter_.program.state = c.state;
    filter_.program.path = c.path;
    SendMessage(d, WM_REFRESH_PAGES, 155, 0);  // not the notification: nothing changes
    SendMessage(d, WM_REFRESH_PAGES, 155, 155);
    EXPECT_EQ(Text(kStatusLine), c.status) << c.state << " " << U8(c.path);
  }
  // Nothing but the tally was asked, and nothing handed to the filter.
  EXPECT_TRUE(filter_.Calls("SetSession").empty());
}

TEST_F(MainPage, AddAppendsInTheDialogsOrderUpToTheSessionsLimit) {
  struct Case {
    const char* name;
    int before;  // titles already in the session
    std::vector<std::u16string> chosen;
    std::vector<std::u16string> added;  // names listed and stored
  };
  const std::u16string longName(250, u'n');
  // 259 titles leave room for only one of three more, and 260, the session's limit, for none.
  const Case cases[] = {
      {"ThreeAtOnce", 1, {u"/t/x.png", u"/t/y.tga", u"/t/z.gif"}, {u"x.png", u"y.tga", u"z.gif"}},
      {"One", 0, {u"/t/x.png"}, {u"x.png"}},
      {"OnlyTheFirstFits", 259, {u"/t/x.png", u"/t/y.tga", u"/t/z.gif"}, {u"x.png"}},
      {"Full", 260, {u"/t/x.png"}, {}},
      {"Cancelled", 1, {}, {}},
      // Folder and names beyond the 520 units of the dialog's buffer.
      {"TooLongTogether", 1, {u"/t/" + longName, u"/t/" + longName + u"2", u"/t/" + longName + u"3"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty record, because AddTitles appends.
    filter_.record = CSessionRecord();
    filter_.record.moduleInstance = kModule;
    for (int i = 0; i < c.before; ++i) filter_.AddTitles({u"old.png"});
    ScriptedUi ui;
    ui.nextFiles = c.chosen;
    DropPage();
    const HWND d = Show();
    Click(d, kAddButton);
    ASSERT_EQ(ui.fileDialogs.size(), 1u);
    EXPECT_TRUE(ui.fileDialogs[0].flags & OFN_ALLOWMULTISELECT);
    EXPECT_TRUE(ui.fileDialogs[0].flags & OFN_FILEMUSTEXIST);
    EXPECT_EQ(ui.fileDialogs[0].filters.size(), 10u);
    // Ten filter pairs, the sixth of them PNG.
    EXPECT_EQ(ui.fileDialogs[0].filters[5], std::make_pair(std::u16string(u"PNG(*.png)"), std::u16string(u"*.png")));
    const auto& items = State(kTitleList).items;
    ASSERT_EQ(items.size(), static_cast<std::size_t>(c.before) + c.added.size());
    for (std::size_t i = 0; i < c.added.size(); ++i) EXPECT_EQ(items[c.before + i], c.added[i]);
    if (!c.added.empty()) {
      // The last title added ends selected.
      EXPECT_EQ(State(kTitleList).selection, c.before + static_cast<int>(c.added.size()) - 1);
    }
    const CSessionRecord& r = Leave();
    EXPECT_EQ(r.count, c.before + static_cast<int>(c.added.size()));
    if (!c.added.empty()) {
      // Stored paths keep the folder chosen in the dialog, not the /titles/ of AddTitles.
      EXPECT_EQ(std::u16string(r.paths[c.before]), u"/t/" + c.added[0]);
      EXPECT_EQ(std::u16string(r.titles[r.count - 1]), c.added.back());
    }
  }
}

TEST_F(MainPage, RemoveTakesTheSelectedTitleAndSelectsTheOneBefore) {
  struct Case {
    int count, selected, expectedSelection;
    std::vector<std::u16string> left;
  };
  // Removing the last selects the one before it, removing the first keeps index 0 on the new
  // first, and removing the only title leaves no selection.
  const Case cases[] = {
      {4, 3, 2, {u"t0", u"t1", u"t2"}},   {4, 0, 0, {u"t1", u"t2", u"t3"}},
      {4, 1, 0, {u"t0", u"t2", u"t3"}},   {1, 0, -1, {}},
      {3, -1, -1, {u"t0", u"t1", u"t2"}},  // nothing selected: nothing happens
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.selected));
    filter_.record = CSessionRecord();
    for (int i = 0; i < c.count; ++i) filter_.AddTitles({(u"t" + FromUtf8(std::to_string(i))).c_str()});
    filter_.record.open_file = c.selected;
    DropPage();
    const HWND d = Show();
    Click(d, kRemoveButton);
    EXPECT_EQ(State(kTitleList).items, c.left);
    EXPECT_EQ(State(kTitleList).selection, c.expectedSelection);
    if (c.count == 1) {
      // With no title left, the size labels read 0.
      EXPECT_EQ(Text(kTitleWidthLabel), u"0");
      EXPECT_EQ(Text(kTitleHeightLabel), u"0");
    }
    const CSessionRecord& r = Leave();
    ASSERT_EQ(r.count, static_cast<int>(c.left.size()));
    for (int i = 0; i < r.count; ++i) {
      EXPECT_EQ(std::u16string(r.titles[i]), c.left[i]);
      EXPECT_EQ(std::u16string(r.paths[i]), u"/titles/" + c.left[i]);
    }
    EXPECT_EQ(r.titles[r.count][0], u'\0');  // no copy of the last one stays
  }
}

struct PromptCase {
  const char* name;
  int button;   // New or Open
  bool edited;  // an edit before the command
  int answer;   // IDYES, IDNO, IDCANCEL; 0: no question expected
  bool opens;   // OpenSession succeeds
  std::vector<std::string> calls;
  const char16_t* caption;  // of the Session group afterwards
  int titlesAfter;
};

TEST_F(MainPage, SavePromptsFollowTheAnswer) {
  // Yes saves with SetSession and SaveSessionAs 0 before New or Open; No goes on without saving;
  // Cancel keeps both titles, with no call on New and only GetPreferencesWindow on Open; an
  // unedited page opens without asking.
  const PromptCase cases[] = {
      {"NewYes",
       kNewButton,
       false,
       IDYES,
       false,
       {"SetSession", "SaveSessionAs 0", "GetPreferences", "SetSession", "GetPreferencesWindow"},
       u"Session",
       0},
      {"NewNo",
       kNewButton,
       false,
       IDNO,
       false,
       {"GetPreferences", "SetSession", "GetPreferencesWindow"},
       u"Session",
       0},
      {"NewCancel", kNewButton, false, IDCANCEL, false, {}, u"Session", 2},
      {"OpenUnedited",
       kOpenButton,
       false,
       0,
       true,
       {"OpenSession 1", "GetSession", "GetPreferences", "GetPreferencesWindow"},
       u"Session - opened.qxs",
       1},
      {"OpenYes",
       kOpenButton,
       true,
       IDYES,
       true,
       {"SetSession", "SaveSessionAs 0", "OpenSession 1", "GetSession", "GetPreferences", "GetPreferencesWindow"},
       u"Session - opened.qxs",
       1},
      {"OpenNoFails", kOpenButton, true, IDNO, false, {"OpenSession 1", "GetPreferencesWindow"}, u"Session - ", 2},
      {"OpenCancel", kOpenButton, true, IDCANCEL, true, {"GetPreferencesWindow"}, u"Session - ", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    filter_.record = CSessionRecord();
    filter_.record.moduleInstance = kModule;
    filter_.AddTitles({u"a.png", u"b.png"});
    CopyFixed(filter_.record.sessionPath, u"/s/old.qxs");
    // A successful open replaces the record with one title, named in opened.qxs; otherwise the
    // open fails.
    filter_.onOpen = [&](int) {
      if (!c.opens) return E_FAIL;
      filter_.record = CSessionRecord();
      filter_.AddTitles({u"opened.png"});
      CopyFixed(filter_.record.sessionName, u"opened.qxs");
      return S_OK;
    };
    AnsweringBoxes boxes;
    if (c.answer) boxes.answers = {c.answer};
    DropPage();  // a page once edited asks for ever
    const HWND d = Show();
    // Typing 7 marks the session edited, which makes Open ask.
    if (c.edited) TypeText(d, kXOffsetEdit, u"7");
    // Cleared, so only the command's own calls and boxes count.
    filter_.calls.clear();
    boxes.shown.clear();
    Click(d, c.button);
    std::vector<std::string> questions;
    for (const auto& b : boxes.shown) {
      if (b.text == "Save Current Session?") questions.push_back(b.caption);
    }
    if (c.answer) {
      ASSERT_EQ(questions.size(), 1u);
      EXPECT_EQ(questions[0], c.button == kNewButton ? "New Session" : "Open Session");
      EXPECT_EQ(boxes.shown[0].flags, MB_YESNOCANCEL | MB_ICONEXCLAMATION);
    } else {
      EXPECT_TRUE(questions.empty());
    }
    EXPECT_EQ(filter_.calls, c.calls);
    EXPECT_EQ(Text(kSessionGroup), c.caption);
    EXPECT_EQ(State(kTitleList).items.size(), static_cast<std::size_t>(c.titlesAfter));
    // Whatever the answer, focus returns to the title list.
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), kTitleList);
    const CSessionRecord& r = Leave();
    if (c.button == kNewButton) {  // forgotten whatever the answer
      EXPECT_EQ(r.sessionPath[0], u'\0');
    }
  }
}

// Adding titles is no edit, so Open asks nothing; once a field is typed, even a save leaves Open
// asking.
TEST_F(MainPage, OnceEditedEveryLaterOpenAsksEvenAfterASave) {
  AnsweringBoxes boxes;
  const HWND d = Show();
  // Adding titles without auto-centring is no edit of the session.
  ScriptedUi ui;
  ui.nextFiles = {u"/t/a.png"};
  Click(d, kAddButton);
  boxes.shown.clear();
  Click(d, kOpenButton);
  EXPECT_TRUE(boxes.shown.empty());
  TypeText(d, kFadeInEdit, u"1");
  Click(d, kSaveButton);
  boxes.answers = {IDNO};
  Click(d, kOpenButton);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text, "Save Current Session?");
}

TEST_F(MainPage, SaveAndSaveAsHandTheSessionOverAndTakeTheNameBack) {
  // Saving changes the name, so the GetSession that follows is seen to bring it back.
  filter_.onSave = [&](int) { CopyFixed(filter_.record.sessionName, u"saved.qxs"); };
  for (const int button : {kSaveButton, kSaveAsButton}) {
    const HWND d = Show();
    Click(d, button);
    EXPECT_EQ(filter_.calls,
              (std::vector<std::string>{"SetSession", button == kSaveButton ? "SaveSessionAs 0" : "SaveSessionAs 1",
                                        "GetSession"}));
    EXPECT_EQ(Text(kSessionGroup), u"Session - saved.qxs");
    Leave();
  }
}

TEST_F(MainPage, ApplyHandsTheSessionOverAndWritesTheStore) {
  const HWND d = Show();
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  Click(d, kCenterButton);  // any command offers Apply
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_GT(site_.dirty, 0);
  filter_.calls.clear();
  EXPECT_EQ(page_->Apply(), S_OK);
  // Apply hands the session over, then writes the store with 1.
  EXPECT_EQ(filter_.calls, (std::vector<std::string>{"SetSession", "SaveStore 1"}));
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
}

TEST_F(MainPage, PickStoresAnOpaqueColourAndShowsTheSwatchInColourMaskMode) {
  // Colour-mask mode enables Pick and shows the swatch.
  filter_.record.render = filter_.pending.render = RenderColorMask;
  filter_.record.maskColor = 0x12345678;
  ScriptedUi ui;
  ui.pickedColor = 0x0000FF;  // pure red, as the dialog gives it (0x00BBGGRR)
  const HWND d = Show();
  EXPECT_TRUE(State(kPickButton).enabled);
  EXPECT_TRUE(State(kColorMaskGroup).enabled);
  ASSERT_NE(State(kMaskSwatch).image, 0u);
  Click(d, kPickButton);
  ASSERT_EQ(ui.colorsOffered.size(), 1u);
  // 0x12345678 with the alpha byte dropped and red and blue swapped into the dialog's order gives
  // 0x785634.
  EXPECT_EQ(ui.colorsOffered[0], 0x785634u);
  Image swatch;
  ASSERT_TRUE(GetImage(State(kMaskSwatch).image, &swatch));
  // The swatch image bytes hold the picked colour as #FF0000.
  EXPECT_NE(swatch.bytes.find("#FF0000"), std::string::npos);
  ui.pickedColor.reset();
  CustomColors added{};
  added[3] = 0x00FF00;
  ui.pickedCustom = added;
  Click(d, kPickButton);  // cancelled: nothing changes but the custom colours
  // Red is stored opaque as 0xFFFF0000; the cancelled pick left it unchanged.
  EXPECT_EQ(Leave().maskColor, 0xFFFF0000u);
  // The custom colours outlive the dialog and the page: one table for the module.
  ui.pickedCustom.reset();
  const HWND again = Show();
  Click(again, kPickButton);
  // Three offers: the first pick, the cancelled one and the pick after showing again, all with the
  // same table.
  ASSERT_EQ(ui.customOffered.size(), 3u);
  ASSERT_NE(ui.customOffered[2], nullptr);
  EXPECT_EQ(ui.customOffered[2], ui.customOffered[0]);
  EXPECT_EQ((*ui.customOffered[2])[3], 0x00FF00u);
}

TEST_F(MainPage, TheRefreshNotificationRereadsThePreferences) {
  const HWND d = Show();
  EXPECT_FALSE(State(kPickButton).enabled);
  filter_.pending.render = RenderColorMask;
  SendMessage(d, WM_REFRESH_PAGES, 153, 0);  // not the notification
  EXPECT_FALSE(State(kPickButton).enabled);
  SendMessage(d, WM_REFRESH_PAGES, 153, 153);
  EXPECT_TRUE(State(kPickButton).enabled);
  EXPECT_NE(State(kMaskSwatch).image, 0u);
  // Only the preferences were asked for.
  EXPECT_EQ(filter_.Calls(), std::vector<std::string>{"GetPreferences"});
}

// The filter's session changed from outside the pages (the remote API): the
// page-to-page refresh keeps the page's own edits, the reload takes all of the
// filter's, and the next take goes out with what the filter holds, not with
// what the page held before.
TEST_F(MainPage, TheSessionReloadTakesAllOfTheFiltersSessionForTheNextTake) {
  filter_.AddTitles({u"a.png", u"b.png"});
  filter_.record.open_file = 0;
  AnsweringBoxes boxes;  // the test's titles cannot be read
  const HWND d = Show();
  TypeText(d, kOpacityEdit, u"200");  // the operator's, not handed over yet
  // Changed elsewhere, as SetSession from the API leaves the filter.
  auto changed = std::make_unique<CSessionRecord>();
  for (const char16_t* n : {u"x.png", u"y.png", u"z.png"}) {
    CopyFixed(changed->paths[changed->count], u"/api/" + std::u16string(n));
    CopyFixed(changed->titles[changed->count], n);
    ++changed->count;
  }
  changed->open_file = 2;
  changed->X_Offset = 9;
  changed->Y_Offset = 3;
  changed->fade_in = 0.5;
  changed->fade_out = 2;
  changed->graphic_opac = 40;
  changed->render = RenderColorMask;
  changed->maskColor = 0xFF00FF00u;
  CopyFixed(changed->sessionName, u"api.qxs");
  // Writes the changed session into both the filter's record and its pending preferences.
  SetSessionFields(filter_.record, filter_.pending, *changed);

  // The page-to-page refresh rereads only the preferences: the new render mode enables Pick, while
  // the typed opacity stays.
  SendMessage(d, WM_REFRESH_PAGES, kRefreshPagesCode, kRefreshPagesCode);
  EXPECT_EQ(Text(kOpacityEdit), u"200");  // the preferences alone
  EXPECT_TRUE(State(kPickButton).enabled);
  SendMessage(d, WM_REFRESH_PAGES, kReloadSessionCode, 0);  // not the notification
  EXPECT_EQ(State(kTitleList).items.size(), 2u);
  filter_.calls.clear();
  SendMessage(d, WM_REFRESH_PAGES, kReloadSessionCode, kReloadSessionCode);
  // The reload reads from the filter and writes nothing to it.
  EXPECT_EQ(filter_.Calls("Set"), std::vector<std::string>{});  // reading only
  EXPECT_EQ(State(kTitleList).items, (std::vector<std::u16string>{u"x.png", u"y.png", u"z.png"}));
  // open_file 2 selects z.png.
  EXPECT_EQ(State(kTitleList).selection, 2);
  EXPECT_EQ(Text(kOpacityEdit), u"40");
  EXPECT_EQ(State(kOpacitySlider).position, 40);
  EXPECT_EQ(Text(kXOffsetEdit), u"9");
  EXPECT_EQ(Text(kYOffsetEdit), u"3");
  EXPECT_EQ(Text(kFadeInEdit), u"0.5");
  EXPECT_EQ(Text(kFadeOutEdit), u"2");
  EXPECT_EQ(Text(kSessionGroup), u"Session - api.qxs");
  EXPECT_NE(State(kMaskSwatch).image, 0u);

  Click(d, kFadeInButton);
  FirstFrameOut(d);
  ASSERT_EQ(filter_.applied.size(), 1u);
  EXPECT_EQ(filter_.applied[0], "/api/z.png");
  // The take carries the reloaded opacity, offsets and fade, not the 200 the page held before.
  EXPECT_EQ(filter_.record.graphic_opac, 40);
  EXPECT_EQ(filter_.record.X_Offset, 9);
  EXPECT_DOUBLE_EQ(filter_.record.fade_in, 0.5);
  EXPECT_EQ(Text(kStatusLine), u"Title (z.png) is on.");
  // Leaving hands the same session back.
  const CSessionRecord& left = Leave();
  EXPECT_EQ(left.count, 3);
  EXPECT_EQ(left.graphic_opac, 40);
  EXPECT_EQ(ToUtf8(left.sessionName), "api.qxs");

  // A session emptied elsewhere leaves no title behind on the page.
  DropPage();
  Show();
  auto empty = std::make_unique<CSessionRecord>();
  SetSessionFields(filter_.record, filter_.pending, *empty);
  SendMessage(page_->Dialog(), WM_REFRESH_PAGES, kReloadSessionCode, kReloadSessionCode);
  EXPECT_TRUE(State(kTitleList).items.empty());
  EXPECT_EQ(Text(kSessionGroup), u"Session");
  // A blank record shows the full opacity, 255, and the bare Session caption.
  EXPECT_EQ(Text(kOpacityEdit), u"255");
}

// A page shown again shows the filter's session as it is now: what changed
// while the page was away is not undone by the page's old copy.
TEST_F(MainPage, ShownAgainThePageTakesWhatChangedWhileItWasAway) {
  filter_.AddTitles({u"a.png"});
  filter_.record.open_file = 0;
  AnsweringBoxes boxes;
  Show();
  EXPECT_EQ(Text(kOpacityEdit), u"255");
  Leave();
  filter_.record.graphic_opac = 40;
  filter_.AddTitles({u"b.png"});
  const HWND d = Show();
  EXPECT_EQ(Text(kOpacityEdit), u"40");
  EXPECT_EQ(State(kTitleList).items, (std::vector<std::u16string>{u"a.png", u"b.png"}));
  Click(d, kFadeInButton);
  // The take hands over the page's copy, which already holds the new opacity of 40.
  EXPECT_EQ(filter_.record.graphic_opac, 40);
  EXPECT_EQ(Leave().graphic_opac, 40);
}

TEST_F(MainPage, NewAndOpenNotifyThePreferencesPage) {
  std::vector<std::pair<WPARAM, LPARAM>> heard;
  const HWND preferences = CreateDialogIndirect(
      DialogTemplate{108, u"", 10, 10, u"MS Shell Dlg", 8, {}, true, {}}, frame_,
      [&](HWND, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
        if (m == WM_REFRESH_PAGES) heard.emplace_back(w, l);
        return 0;
      },
      0);
  filter_.record.preferencesWindow = preferences;
  AnsweringBoxes boxes;
  boxes.answers = {IDNO, IDNO};
  const HWND d = Show();
  Click(d, kNewButton);
  Click(d, kOpenButton);
  // One refresh for New and one for Open, with the code in both parameters.
  EXPECT_EQ(heard, (std::vector<std::pair<WPARAM, LPARAM>>{{153, 153}, {153, 153}}));
  DestroyWindow(preferences);
}

TEST_F(MainPage, OpenRecentOpensTheChosenEntryByPath) {
  HKEY key = nullptr;
  // Recent sessions are registry values named by their position.
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, kRecentSessionsKey, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, u"0", u"/s/first.qxs"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, u"1", u"/s/second.qxs"), ERROR_SUCCESS);
  RegCloseKey(key);
  std::vector<std::string> opened;
  filter_.onOpen = [&](int) {
    // onOpen reads the path from the record, so the page must hand the chosen path over before
    // calling OpenSession.
    opened.push_back(U8(std::u16string(filter_.record.sessionPath, FixedLength(filter_.record.sessionPath))));
    CopyFixed(filter_.record.sessionName, u"second.qxs");
    return S_OK;
  };
  ScriptedUi ui;
  int choose = 1;
  // Runs when the recent-sessions dialog opens: it selects entry choose and presses OK.
  ui.onModal = [&](HWND dialog) {
    if (choose < 0) return;  // closed: Cancel
    SelectItem(dialog, kRecentSessionsList, choose);
    Click(dialog, IDOK);
  };
  const HWND d = Show();
  Click(d, kOpenRecentButton);
  EXPECT_EQ(opened, std::vector<std::string>{"/s/second.qxs"});
  EXPECT_EQ(filter_.Calls("SetSession").size(), 1u);  // no question, the path handed over first
  EXPECT_EQ(Text(kSessionGroup), u"Session - second.qxs");
  EXPECT_EQ(GetDlgCtrlID(GetFocus()), kTitleList);
  // Cancelled, or an entry that is no longer there: nothing is opened.
  choose = -1;
  Click(d, kOpenRecentButton);
  choose = 5;
  // Only two entries exist, so index 5 names none.
  Click(d, kOpenRecentButton);
  EXPECT_EQ(opened.size(), 1u);
}

struct KeyCase {
  const char* name;
  UINT key;
  UINT modifiers;
  std::vector<std::string> calls;  // of the filter, from the command the key fires
};

TEST_F(MainPage, LettersWithCtrlOrAltShiftFireTheirButtons) {
  // Ctrl or Alt+Shift with a mapped letter fires its button; a plain letter, Alt alone, Shift
  // alone and the unmapped Ctrl+Z fire nothing and leave the page clean.
  const KeyCase cases[] = {
      {"CtrlS", 'S', kModControl, {"SetSession", "SaveSessionAs 0", "GetSession"}},
      {"AltShiftS", 'S', kModAlt | kModShift, {"SetSession", "SaveSessionAs 0", "GetSession"}},
      {"CtrlA", 'A', kModControl, {"SetSession", "SaveSessionAs 1", "GetSession"}},
      {"CtrlQ", 'Q', kModControl, {"RemoveTitle 0.000000"}},
      {"AltShiftU", 'U', kModAlt | kModShift, {"FadeOutTitle 0.000000"}},
      {"PlainS", 'S', 0, {}},
      {"AltS", 'S', kModAlt, {}},
      {"ShiftS", 'S', kModShift, {}},
      {"CtrlZ", 'Z', kModControl, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND d = Show();
    SetFocus(GetDlgItem(d, kXOffsetEdit));
    PressKey(GetDlgItem(d, kXOffsetEdit), c.key, c.modifiers);
    EXPECT_EQ(filter_.calls, c.calls);
    EXPECT_EQ(page_->IsPageDirty(), c.calls.empty() ? S_FALSE : S_OK);
    Leave();
    // Apply cleans the kept page, so the next case starts clean.
    page_->Apply();
  }
}

TEST_F(MainPage, CtrlLOpensTheColourDialogThoughPickIsDisabled) {
  ScriptedUi ui;
  const HWND d = Show();
  ASSERT_FALSE(State(kPickButton).enabled);
  // Ctrl+L opens the colour dialog from the dialog itself even while Pick is disabled.
  PressKey(d, 'L', kModControl);
  EXPECT_EQ(ui.colorsOffered.size(), 1u);
}

TEST_F(MainPage, ArrowKeysNudgeTheTitleFromAnyControl) {
  filter_.record.corner = filter_.pending.corner = CornerBottomRight;
  filter_.record.X_Offset = filter_.record.Y_Offset = 10;
  const HWND d = Show();
  // Three Up presses from the list take y from 10 to 13; Ctrl+Shift+Left from the fade edit still
  // nudges, taking x to 11 at the bottom-right.
  for (int i = 0; i < 3; ++i) PressKey(GetDlgItem(d, kTitleList), VK_UP, 0);
  PressKey(GetDlgItem(d, kFadeInEdit), VK_LEFT, kModControl | kModShift);
  EXPECT_EQ(Text(kYOffsetEdit), u"13");
  const CSessionRecord& r = Leave();
  EXPECT_EQ(r.Y_Offset, 13);
  EXPECT_EQ(r.X_Offset, 11);
}

TEST_F(MainPage, TabAlwaysMovesForwardToTheNextEnabledControl) {
  struct Case {
    int from;
    UINT modifiers;
    int to;
  };
  const Case cases[] = {
      {kTitleList, 0, kAddButton},
      {kTitleList, kModShift, kAddButton},  // Shift+Tab goes forward too
      {kFadeOutEdit, 0, kOpacitySlider},    // Pick is disabled
      {kOpacityEdit, 0, kTitleList},        // round to the first
  };
  const HWND d = Show();
  for (const auto& c : cases) {
    SetFocus(GetDlgItem(d, c.from));
    PressKey(GetDlgItem(d, c.from), VK_TAB, c.modifiers);
    EXPECT_EQ(GetDlgCtrlID(GetFocus()), c.to) << c.from;
  }
}

TEST_F(MainPage, ADragEndFromTheDialogItselfChangesNoOffset) {
  filter_.record.X_Offset = 4;
  filter_.record.Y_Offset = 6;
  const HWND d = Show();
  // A button-up on the dialog itself, with no drag begun.
  SendMessage(d, WM_LBUTTONUP, 0, 0);
  const CSessionRecord& r = Leave();
  EXPECT_EQ(r.X_Offset, 4);
  EXPECT_EQ(r.Y_Offset, 6);
}

TEST_F(MainPage, AHostileCountOrSelectionStaysInsideTheTables) {
  filter_.AddTitles({u"a.png"});
  // Values beyond the 260 entries of the tables: the list shows 260, an on-air index past them
  // counts as off, and Add finds the session full.
  filter_.record.count = 100000;
  filter_.record.open_file = 5000;
  filter_.record.program_file = 99999;
  AnsweringBoxes boxes;
  ScriptedUi ui;
  ui.nextFiles = {u"/t/x.png"};
  const HWND d = Show();
  EXPECT_EQ(State(kTitleList).items.size(), 260u);
  EXPECT_EQ(Text(kStatusLine), u"Title is off.");
  Click(d, kAddButton);  // a full session takes nothing
  EXPECT_EQ(Leave().count, 260);
}

// Through the registered module and a real frame: keys come by the frame, and
// leaving the page hands its working copy to the filter.
TEST_F(OverlayPages, TheMainPageInItsFrameHandsItsEditsToTheFilter) {
  OpenFrame();
  HWND main = ShowPage(0);
  EXPECT_EQ(GetDlgItemText(main, kVideoWidthLabel), u"0");  // no video connected
  EXPECT_FALSE(ApplyOffered());
  PressKey(GetDlgItem(main, kXOffsetEdit), VK_UP, 0);  // bottom-right: up is a larger offset
  TypeText(main, kFadeInEdit, u"2.5");
  EXPECT_TRUE(ApplyOffered());
  ShowPage(1);
  auto record = std::make_unique<CSessionRecord>();
  control_->GetSession(record.get());
  // Showing another page handed the Main page's edits to the filter.
  EXPECT_EQ(record->Y_Offset, 1);
  EXPECT_DOUBLE_EQ(record->fade_in, 2.5);
  main = ShowPage(0);
  EXPECT_EQ(GetDlgItemText(main, kYOffsetEdit), u"1");
  EXPECT_EQ(GetDlgItemText(main, kFadeInEdit), u"2.5");
  // The first rebuild stood in 320 x 240 for the missing video.
  EXPECT_EQ(GetDlgItemText(main, kVideoWidthLabel), u"320");
  EXPECT_TRUE(boxes_.shown.empty());
}

}  // namespace
}  // namespace vordic::test
