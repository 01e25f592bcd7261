// The overlay filter's pages in the property frame, and the About/Help page's
// buttons, through the real overlay module.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/com/fixed_string.h"
#include "resources/resource_ids.h"
#include "session/session_file.h"
#include "tests/pages/overlay_pages.h"
#include "tests/support/scripted_ui.h"

namespace vordic::test {
namespace {

// Index of the About/Help tab in the frame, the third after Main and Preferences.
constexpr int kAboutTab = 2;

TEST_F(OverlayPages, TheFrameShowsTheFiltersThreePagesAndLetsThemGo) {
  std::vector<CLSID> pages;
  ASSERT_EQ(GetPropertyPagesOf(filter_.get(), &pages), S_OK);
  EXPECT_EQ(pages, (std::vector<CLSID>{kMainPage, kPreferencesPage, kAboutPage}));
  OpenFrame();
  const HWND frame = frame_->Window();
  EXPECT_EQ(WindowTemplate(frame)->caption, u"Vordic Tavrin Properties");
  EXPECT_EQ(Control(frame, kFrameTabId)->items, (std::vector<std::u16string>{u"Main", u"Preferences", u"About/Help"}));
  // Dialog resource of each page by tab index; the pages are shown out of order, so each is
  // matched by its index rather than by when it was shown.
  const int dialogs[] = {107, 108, 109};
  for (int i : {1, 2, 0}) {
    const HWND page = ShowPage(i);
    ASSERT_NE(WindowTemplate(page), nullptr);
    EXPECT_EQ(WindowTemplate(page)->resource, dialogs[i]);
  }
  Click(frame, IDOK);
  EXPECT_FALSE(IsWindow(frame));
  // With the frame closed and the test's own references dropped, DllCanUnloadNow answering S_OK
  // shows that the frame let every page object go.
  control_.reset();
  filter_.reset();
  ModuleEntryPoints qxs{};
  ASSERT_TRUE(LoadModule(VDQXS, &qxs));
  EXPECT_EQ(qxs.DllCanUnloadNow(), S_OK);  // no page is left alive
  EXPECT_TRUE(boxes_.shown.empty());
}

// One way a frame must fail to open: with an object that answers no interface, or with the
// filter's own class listed as a page.
struct Refusal {
  const char* name;
  CLSID page;
  bool strangerObject;  // else the filter
  HRESULT expected;
};

const Refusal kRefusals[] = {
    {"MainPageWithoutTheControlInterface", kMainPage, true, E_NOINTERFACE},
    {"PreferencesPageWithoutTheControlInterface", kPreferencesPage, true, E_NOINTERFACE},
    {"AboutPageWithoutTheControlInterface", kAboutPage, true, E_NOINTERFACE},
    {"TheFilterIsNoPage", kOverlay, false, E_NOINTERFACE},
};

class PageRefusals : public OverlayPages, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PageRefusals, OpenNoFrame) {
  // Answers no interface and keeps fixed counts, so it can live on the stack for the call.
  struct Stranger : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
  } stranger;
  // The About page is listed before the page under test; the unchanged window count shows that a
  // refused Open leaves no window and no frame behind.
  const std::size_t before = Windows().size();
  IUnknown* object = GetParam().strangerObject ? static_cast<IUnknown*>(&stranger) : filter_.get();
  EXPECT_EQ(PropertyFrame::Open(kNullWindow, u"x", {object}, {kAboutPage, GetParam().page}, nullptr, &frame_),
            GetParam().expected);
  EXPECT_FALSE(frame_);
  EXPECT_EQ(Windows().size(), before);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// When key is false the installation setting is left unwritten; a null install writes the key
// without the folder value.
struct HelpCase {
  const char* name;
  bool key;
  const char16_t* install;  // null: no value
  const char16_t* expected;
};

const HelpCase kHelpCases[] = {
    {"InstallationFolder", true, u"/opt/tools", u"/opt/tools/QXhelp.html"},
    {"FolderWithSpaces", true, u"/srv/Vordic Tavrin", u"/srv/Vordic Tavrin/QXhelp.html"},
    {"KeyWithoutFolder", true, nullptr, u"/QXhelp.html"},
    {"EmptyFolder", true, u"", u"/QXhelp.html"},
    {"NoKey", false, nullptr, u"/QXhelp.html"},
};

class HelpFile : public OverlayPages, public ::testing::WithParamInterface<HelpCase> {};

TEST_P(HelpFile, OpensAtItsContentsFromTheInstallationFolder) {
  if (GetParam().key) SetInstall(GetParam().install);
  ScriptedUi ui;
  OpenFrame();
  Click(ShowPage(kAboutTab), kLaunchHelpButton);
  ASSERT_EQ(ui.helpFiles.size(), 1u);
  EXPECT_EQ(ui.helpFiles[0].path, GetParam().expected);
  EXPECT_EQ(ui.helpFiles[0].anchor, u"contents");
  EXPECT_TRUE(ui.urls.empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, HelpFile, ::testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OverlayPages, AnInstallationFolderTooLongForAPathGivesTheFileNameAlone) {
  // Four hundred units cannot fit in a path, so the folder is dropped whole rather than cut.
  SetInstall(std::u16string(400, u'a').c_str());
  ScriptedUi ui;
  OpenFrame();
  Click(ShowPage(kAboutTab), kLaunchHelpButton);
  ASSERT_EQ(ui.helpFiles.size(), 1u);
  EXPECT_EQ(ui.helpFiles[0].path, u"/QXhelp.html");
}

TEST_F(OverlayPages, TheWebButtonsOpenTheMakersPagesItShows) {
  ScriptedUi ui;
  OpenFrame();
  const HWND about = ShowPage(kAboutTab);
  const std::u16string site = kMakerSite;
  Click(about, kLaunchFeedbackButton);
  Click(about, kLaunchProductPageButton);
  ASSERT_EQ(ui.urls.size(), 2u);
  // The feedback address carries the version, which the last check ties to the version label.
  EXPECT_EQ(ui.urls[0], site + u"/qx/feedback.aspx?version=1.0.091");
  EXPECT_EQ(ui.urls[1], site + u"/qx");
  EXPECT_TRUE(ui.helpFiles.empty());

  // The page shows the site it opens, and the version it reports.
  EXPECT_EQ(GetDlgItemText(about, kLaunchProductPageButton), u"Launch " + site);
  EXPECT_EQ(GetDlgItemText(about, kAboutSiteLabel), site);
  const std::u16string label = GetDlgItemText(about, kAboutVersionLabel);
  ASSERT_EQ(label.rfind(u"Version ", 0), 0u) << ToUtf8(label);
  const std::u16string query = u"?version=";
  // Everything after ?version= must equal the label after its eight-character Version prefix.
  EXPECT_EQ(ui.urls[0].substr(ui.urls[0].find(query) + query.size()), label.substr(8));
}

// The About page has nothing to store: the Apply its clicks offer must leave the session, the
// store file and the registry exactly as they were.
TEST_F(OverlayPages, AboutPageClicksOfferApplyWhichChangesNothing) {
  SetInstall(FromUtf8(dir_.Path("install")).c_str());
  std::filesystem::create_directories(dir_.Path("install"));
  auto before = std::make_unique<CSessionRecord>();
  ASSERT_EQ(control_->GetSession(before.get()), S_OK);
  ASSERT_TRUE(WriteSessionFile(*before, dir_.Path("before.qxs")));
  const std::vector<std::string> registry = RegistrySnapshot();

  ScriptedUi ui;
  OpenFrame();
  const HWND about = ShowPage(kAboutTab);
  EXPECT_FALSE(ApplyOffered());
  // Each round first cleans the page with Apply, so each button is shown to make it dirty on its
  // own.
  for (const int button : {kLaunchHelpButton, kLaunchFeedbackButton, kLaunchProductPageButton}) {
    Click(frame_->Window(), kFrameApplyId);
    EXPECT_FALSE(ApplyOffered());
    Click(about, button);
    EXPECT_TRUE(ApplyOffered()) << "button " << button;
  }
  Click(frame_->Window(), kFrameApplyId);
  EXPECT_FALSE(ApplyOffered());
  EXPECT_TRUE(frame_->IsOpen());

  auto after = std::make_unique<CSessionRecord>();
  ASSERT_EQ(control_->GetSession(after.get()), S_OK);
  ASSERT_TRUE(WriteSessionFile(*after, dir_.Path("after.qxs")));
  // Both records are written as session files and compared byte for byte.
  EXPECT_EQ(ReadBytes(dir_.Path("after.qxs")), ReadBytes(dir_.Path("before.qxs")));
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("install/store.qxs")));
  EXPECT_EQ(RegistrySnapshot(), registry);
  EXPECT_TRUE(boxes_.shown.empty());

  // OK with a dirty About page applies it and closes.
  Click(about, kLaunchHelpButton);
  Click(frame_->Window(), IDOK);
  EXPECT_FALSE(frame_->IsOpen());
}

}  // namespace
}  // namespace vordic::test
