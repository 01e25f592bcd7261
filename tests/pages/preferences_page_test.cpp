// The Preferences page in the overlay module's own frame, over a real
// overlay filter: its values, its clicks, Apply, and the refresh
// notification that keeps it and the Main page in step.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pages/overlay_binding.h"
#include "resources/resource_ids.h"
#include "session/session_file.h"
#include "tests/pages/overlay_pages.h"
#include "tests/support/scripted_ui.h"

namespace vordic::test {
namespace {

constexpr int kMainTab = 0, kPreferencesTab = 1, kAboutTab = 2;

struct Values {
  int corner, render, overflow, autoCenter, loadLast;
  bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Values& v) {
  return os << "{" << v.corner << ", " << v.render << ", " << v.overflow << ", " << v.autoCenter << ", " << v.loadLast
            << "}";
}

// What the page's controls show.
Values Shown(HWND page) {
  auto checked = [&](int first, int last) {
    for (int id = first; id <= last; ++id) {
      if (IsDlgButtonChecked(page, id)) return id;
    }
    return 0;
  };
  return {checked(kCornerTopLeftRadio, kCornerBottomRightRadio), checked(kAlphaBlendRadio, kNoRenderingRadio),
          checked(kCropRadio, kScaleRadio), IsDlgButtonChecked(page, kAutoCenterCheck) ? 1 : 0,
          IsDlgButtonChecked(page, kLoadLastCheck) ? 1 : 0};
}

class PreferencesPage : public OverlayPages {
 protected:
  // The filter's pending preferences and load_last, as a page reads them.
  Values Pending() {
    auto r = std::make_unique<CSessionRecord>();
    control_->GetPreferences(r.get());
    return {r->corner, r->render, r->over_flow, r->auto_center, r->load_last};
  }
  // The filter's record: what the title on air is placed by.
  Values Record() {
    auto r = std::make_unique<CSessionRecord>();
    control_->GetPreferences(r.get());  // load_last comes from the record
    const int loadLast = r->load_last;
    control_->ResetPreferences();
    control_->GetPreferences(r.get());
    return {r->corner, r->render, r->over_flow, r->auto_center, loadLast};
  }
  void ClickApply() { Click(frame_->Window(), kFrameApplyId); }
  // What a filter created now starts with: its session's X offset and its
  // load_last.
  std::pair<int, int> NextFilterStart() {
    ComPtr<IUnknown> next;
    EXPECT_EQ(CoCreateInstance(kOverlay, nullptr, IID_IUnknown, next.put()), S_OK);
    ComPtr<IOverlayControl> c;
    if (!next || next->QueryInterface(IID_IOverlayControl, c.put()) != S_OK) return {-1, -1};
    auto r = std::make_unique<CSessionRecord>();
    c->GetSession(r.get());
    c->GetPreferences(r.get());
    return {r->X_Offset, r->load_last};
  }
};

const Values kDefaults{kCornerBottomRightRadio, kAlphaBlendRadio, kCropRadio, 0, 1};

TEST_F(PreferencesPage, ClicksChangeThePageAtOnceAndTheFilterOnlyAtApply) {
  OpenFrame();
  HWND page = ShowPage(kPreferencesTab);
  EXPECT_EQ(Shown(page), kDefaults);
  EXPECT_EQ(Control(page, kAutoCenterCheck)->tooltip, u"Center Graphic upon Opening");
  EXPECT_EQ(Control(page, kLoadLastCheck)->tooltip, u"Load Last Open Session on Initialization");
  EXPECT_FALSE(ApplyOffered());

  struct Step {
    int id;
    Values after;
  };
  const Step steps[] = {
      {kCornerTopLeftRadio, {1011, 1015, 1019, 0, 1}}, {kCornerTopRightRadio, {1012, 1015, 1019, 0, 1}},
      {kColorMaskRadio, {1012, 1016, 1019, 0, 1}},     {kNoRenderingRadio, {1012, 1017, 1019, 0, 1}},
      {kScaleRadio, {1012, 1017, 1020, 0, 1}},         {kAutoCenterCheck, {1012, 1017, 1020, 1, 1}},
      {kLoadLastCheck, {1012, 1017, 1020, 1, 0}},      {kCornerBottomLeftRadio, {1013, 1017, 1020, 1, 0}},
  };
  for (const Step& s : steps) {
    Click(page, s.id);
    EXPECT_EQ(Shown(page), s.after) << "after clicking " << s.id;
  }
  const Values chosen = steps[std::size(steps) - 1].after;
  EXPECT_TRUE(ApplyOffered());
  EXPECT_EQ(Pending(), kDefaults);  // the filter has heard nothing yet

  // Leaving the page keeps what is not applied.
  ShowPage(kAboutTab);
  page = ShowPage(kPreferencesTab);
  EXPECT_EQ(Shown(page), chosen);
  EXPECT_EQ(Pending(), kDefaults);

  ClickApply();
  EXPECT_FALSE(ApplyOffered());
  EXPECT_EQ(Pending(), chosen);
  // The title on air keeps its placement until the Main page passes the values on.
  EXPECT_EQ(Record(), (Values{1014, 1015, 1019, 0, 0}));
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(PreferencesPage, TheMainPageTakesAppliedValuesAtItsNextActivation) {
  OpenFrame();
  HWND main = ShowPage(kMainTab);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, kPickButton)));
  HWND page = ShowPage(kPreferencesTab);
  Click(page, kCornerTopLeftRadio);
  Click(page, kColorMaskRadio);

  // Not applied: the Main page and the filter's record are as they were.
  main = ShowPage(kMainTab);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, kPickButton)));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(main, kColorMaskGroup)));
  ShowPage(kAboutTab);  // the Main page hands its session over as it goes
  EXPECT_EQ(Record().corner, kCornerBottomRightRadio);

  page = ShowPage(kPreferencesTab);
  EXPECT_EQ(Shown(page).corner, kCornerTopLeftRadio);  // still the page's
  ClickApply();
  main = ShowPage(kMainTab);
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, kPickButton)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, kColorMaskGroup)));
  ShowPage(kAboutTab);
  EXPECT_EQ(Record(), (Values{1011, 1016, 1019, 0, 1}));
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(PreferencesPage, TheRefreshNotificationResetsTheShownPageFromTheFilter) {
  OpenFrame();
  const HWND page = ShowPage(kPreferencesTab);
  Click(page, kCornerTopLeftRadio);
  Click(page, kAutoCenterCheck);
  auto r = std::make_unique<CSessionRecord>();
  control_->GetPreferences(r.get());
  r->render = RenderNone;
  control_->SetPreferences(r.get());
  SendMessage(page, WM_REFRESH_PAGES, kRefreshPagesCode, 0);  // not the notification
  EXPECT_EQ(Shown(page).corner, kCornerTopLeftRadio);
  SendMessage(page, WM_REFRESH_PAGES, kRefreshPagesCode, kRefreshPagesCode);
  EXPECT_EQ(Shown(page), (Values{1014, 1017, 1019, 0, 1}));
  // The session replaced from outside the pages is shown the same way.
  Click(page, kCornerTopLeftRadio);
  r->corner = kCornerTopRightRadio;
  control_->SetSession(r.get());
  SendMessage(page, WM_REFRESH_PAGES, kReloadSessionCode, kRefreshPagesCode);  // not the notification
  EXPECT_EQ(Shown(page).corner, kCornerTopLeftRadio);
  SendMessage(page, WM_REFRESH_PAGES, kReloadSessionCode, kReloadSessionCode);
  EXPECT_EQ(Shown(page), (Values{1012, 1017, 1019, 0, 1}));
}

TEST_F(PreferencesPage, ANotificationToAPageWhoseDialogIsGoneIsLostAndItsNextActivationShowsWhatItHolds) {
  boxes_.questionAnswer = IDNO;  // New: do not save
  OpenFrame();
  Click(ShowPage(kPreferencesTab), kCornerTopLeftRadio);  // the page's own, not applied
  const HWND main = ShowPage(kMainTab);
  auto r = std::make_unique<CSessionRecord>();
  r->render = RenderNone;
  control_->SetPreferences(r.get());  // the filter changes meanwhile
  Click(main, kNewButton);            // notifies the Preferences page, whose dialog is gone
  const HWND page = ShowPage(kPreferencesTab);
  EXPECT_EQ(Shown(page), (Values{1011, 1015, 1019, 0, 1}));
}

TEST_F(PreferencesPage, ApplyTellsTheWindowTheFilterKnowsAsTheMainPage) {
  // Whatever window the filter names gets the notification.
  std::vector<std::pair<WPARAM, LPARAM>> heard;
  const HWND listener = CreateDialogIndirect(
      DialogTemplate{1, u"listener", 10, 10, u"MS Shell Dlg", 8, {}, false, {}}, kNullWindow,
      [&](HWND, UINT m, WPARAM w, LPARAM l) -> INT_PTR {
        if (m == WM_REFRESH_PAGES) heard.emplace_back(w, l);
        return 0;
      },
      0);
  OpenFrame();  // the Main page, shown first, names its own dialog
  const HWND page = ShowPage(kPreferencesTab);
  auto r = std::make_unique<CSessionRecord>();
  r->mainWindow = listener;
  control_->SetMainWindow(r.get());
  Click(page, kScaleRadio);
  ClickApply();
  EXPECT_EQ(heard, (std::vector<std::pair<WPARAM, LPARAM>>{{kRefreshPagesCode, kRefreshPagesCode}}));
  DestroyWindow(listener);
}

TEST_F(PreferencesPage, LoadLastClearedAndAppliedIsWhatTheNextFilterStartsWith) {
  SetInstall(FromUtf8(dir_.Path("")).c_str());
  OpenFrame();
  // A session worth coming back: the Main page's offsets, stored at its Apply.
  const HWND main = ShowPage(kMainTab);
  TypeText(main, kXOffsetEdit, u"33");
  ClickApply();
  auto stored = std::make_unique<CSessionRecord>();
  ASSERT_TRUE(ReadSessionFile(dir_.Path("store.qxs"), *stored));
  EXPECT_EQ(stored->X_Offset, 33);
  EXPECT_EQ(stored->load_last, 1);
  EXPECT_EQ(NextFilterStart(), std::make_pair(33, 1));  // taken over

  Click(ShowPage(kPreferencesTab), kLoadLastCheck);
  ClickApply();
  EXPECT_EQ(Pending().loadLast, 0);
  // The store follows at the Main page's next Apply.
  const HWND again = ShowPage(kMainTab);
  TypeText(again, kXOffsetEdit, u"44");
  ClickApply();
  ASSERT_TRUE(ReadSessionFile(dir_.Path("store.qxs"), *stored));
  EXPECT_EQ(stored->X_Offset, 44);
  EXPECT_EQ(stored->load_last, 0);
  // The default session, and the choice still the operator's.
  EXPECT_EQ(NextFilterStart(), std::make_pair(0, 0));
}

}  // namespace
}  // namespace vordic::test
