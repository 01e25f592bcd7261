/*
 * Tests `COverlayFilter` through its filter and control interfaces. The areas covered are creation
 * and reference counting, which input media types it takes and how an accepted one sizes the
 * engine's buffers, the interfaces and property pages it answers, and how preferences, session and
 * window values move between records. It also covers saving the store and reloading it when a
 * filter is created, reports of dropped takes and session changes, and aggregation under an outer
 * object. Tests that touch the store point `VORDIC_REGISTRY` at a database of their own, set the
 * installation folder there, and unset the variable at the end.
 */
#include "overlay/overlay_filter.h"

#include <gtest/gtest.h>

#include <fstream>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/dshow/media_type.h"
#include "platform/registry/registry.h"
#include "session/session_document.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

// A filter with one reference, held through its control interface.
class OverlayFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    // `CreateInstance` hands back an object with no reference yet; the `NonDelegatingAddRef` below
    // gives the fixture the one that `TearDown`'s `Release` drops.
    CUnknown* object = COverlayFilter::CreateInstance(nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    object->NonDelegatingAddRef();
    filter_ = static_cast<COverlayFilter*>(object);
  }
  void TearDown() override { filter_->Release(); }

  std::unique_ptr<CSessionRecord> Record() { return std::make_unique<CSessionRecord>(); }

  COverlayFilter* filter_ = nullptr;
  test::TempDir dir_;
};

// The buffers the engine could not have reach the user through the filter,
// each in its own box owned by the main window, in the order they were missed.
TEST_F(OverlayFilterTest, MissingBuffersAreShownToTheMainWindow) {
  test::WriteBytes(dir_.Path("t.tga"), test::MakeTarga32(8, 8, std::vector<std::uint32_t>(64, 0xFFFFFFFF)));
  test::RecordingBoxes boxes;
  auto page = Record();
  // `HWND{5}` is only a value compared against each box's owner; no window exists.
  page->mainWindow = HWND{5};
  filter_->SetMainWindow(page.get());
  // 2^30 by 2^30 pixels cannot be allocated, so the type is refused for memory.
  const AM_MEDIA_TYPE huge = MakeVideoType(MEDIASUBTYPE_YV12, 1 << 30, 1 << 30, 0);
  EXPECT_EQ(filter_->CheckInputType(&huge), E_OUTOFMEMORY);
  EXPECT_TRUE(boxes.shown.empty());  // nothing was to be prepared
  CopyFixed(page->currentPath, FromUtf8(dir_.Path("t.tga")));
  filter_->ApplyTitle(page.get());
  // Applying a title is what reports the buffers the refused type left unprepared, one box per
  // buffer in this order.
  EXPECT_EQ(boxes.Texts(), (std::vector<std::u16string>{u"Insufficient Memory fade_buffer", u"Insufficient Memory 0x01",
                                                        u"Insufficient Memory 0x02"}));
  ASSERT_EQ(boxes.shown.size(), 3u);
  EXPECT_EQ(boxes.shown[0].flags, MB_OK);
  for (const auto& b : boxes.shown) {
    EXPECT_EQ(b.owner, HWND{5});
    EXPECT_EQ(b.caption, u"");
  }
  EXPECT_EQ(boxes.shown[1].flags & MB_ICONSTOP, MB_ICONSTOP);
  EXPECT_EQ(boxes.shown[2].flags & MB_ICONSTOP, MB_ICONSTOP);
}

TEST_F(OverlayFilterTest, InputTypesItRefuses) {
  struct Case {
    const char* what;
    AM_MEDIA_TYPE mt;
  };
  // Each refused type differs from an accepted 320x240 YV12 type in one field, such as an odd
  // width or height, another subtype, or a format block cut to 10 bytes.
  AM_MEDIA_TYPE audio = MakeVideoType(MEDIASUBTYPE_YV12, 320, 240, 0);
  audio.majortype = GUID_NULL;
  AM_MEDIA_TYPE noFormat = MakeVideoType(MEDIASUBTYPE_YV12, 320, 240, 0);
  noFormat.formattype = FORMAT_None;
  AM_MEDIA_TYPE shortFormat = MakeVideoType(MEDIASUBTYPE_YV12, 320, 240, 0);
  shortFormat.format.resize(10);
  const Case cases[] = {
      {"width 321", MakeVideoType(MEDIASUBTYPE_YV12, 321, 240, 0)},
      {"height 241", MakeVideoType(MEDIASUBTYPE_YV12, 320, 241, 0)},
      {"I420", MakeVideoType(MEDIASUBTYPE_I420, 320, 240, 0)},
      {"RGB32", MakeVideoType(MEDIASUBTYPE_RGB32, 320, 240, 0)},
      {"not video", audio},
      {"no video header", noFormat},
      {"short header", shortFormat},
      {"zero width", MakeVideoType(MEDIASUBTYPE_YV12, 0, 240, 0)},
      {"negative height", MakeVideoType(MEDIASUBTYPE_YV12, 320, -240, 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(filter_->CheckInputType(&c.mt), E_INVALIDARG) << c.what;
  EXPECT_EQ(filter_->CheckInputType(nullptr), E_POINTER);
  // Starting at -1 makes the zeros prove that no refused type set a video size.
  std::int32_t w = -1, h = -1;
  filter_->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(OverlayFilterTest, AnAcceptedTypeSizesAndClearsTheBuffers) {
  const AM_MEDIA_TYPE mt = MakeVideoType(MEDIASUBTYPE_YV12, 640, 480, 333333);
  ASSERT_EQ(filter_->CheckInputType(&mt), S_OK);
  std::int32_t w = 0, h = 0;
  filter_->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(filter_->InputSubtype(), MEDIASUBTYPE_YV12);
  const CTitleEngine& e = filter_->Engine();
  // 640 x 480 x 3 = 921600, three bytes of buffer per pixel, all cleared to zero.
  ASSERT_EQ(3 * e.bufferWidth() * e.bufferHeight(), 921600);
  const std::uint8_t* planes = e.CurrentOverlay();
  EXPECT_TRUE(std::all_of(planes, planes + 921600, [](auto v) { return v == 0; }));
}

TEST_F(OverlayFilterTest, InterfacesItAnswersAndRefuses) {
  void* p = nullptr;
  EXPECT_EQ(filter_->QueryInterface(IID_IPersistStream, &p), E_NOINTERFACE);
  // A refused query leaves the out-pointer null.
  EXPECT_EQ(p, nullptr);
  for (const IID& iid : {IID_IOverlayControl, IID_ISpecifyPropertyPages, IID_IBaseFilter, IID_IMediaFilter,
                         IID_IPersist, IID_IUnknown}) {
    ASSERT_EQ(filter_->QueryInterface(iid, &p), S_OK) << GuidToString(iid);
    // Each successful query adds a reference; releasing it keeps `TearDown`'s release the last
    // one.
    static_cast<IUnknown*>(p)->Release();
  }
  EXPECT_EQ(filter_->QueryInterface(IID_IOverlayControl, nullptr), E_POINTER);
  CLSID clsid{};
  ASSERT_EQ(filter_->GetClassID(&clsid), S_OK);
  EXPECT_EQ(GuidToString(clsid), "{B916C550-725A-415F-895F-76D94C85DAF1}");
}

TEST_F(OverlayFilterTest, PagesAreMainPreferencesAbout) {
  ISpecifyPropertyPages::CAUUID pages{};
  EXPECT_EQ(filter_->GetPages(nullptr), E_POINTER);
  ASSERT_EQ(filter_->GetPages(&pages), S_OK);
  // The caller owns the returned array and frees it with `CoTaskMemFree`.
  ASSERT_EQ(pages.cElems, 3u);
  EXPECT_EQ(GuidToString(pages.pElems[0]), "{8B498505-1219-11CF-ADC4-00A0D100161B}");
  EXPECT_EQ(GuidToString(pages.pElems[1]), "{8B498506-121A-11CF-AEC4-04A0D100161B}");
  EXPECT_EQ(GuidToString(pages.pElems[2]), "{8B498507-1219-11DF-ADC4-20A0D100171B}");
  CoTaskMemFree(pages.pElems);
}

TEST_F(OverlayFilterTest, PreferencesTravelThroughThePendingValues) {
  auto prefs = Record();
  prefs->corner = CornerTopLeft;
  prefs->load_last = 0;
  filter_->SetPreferences(prefs.get());
  auto fresh = Record();
  filter_->GetPreferences(fresh.get());
  // `SetPreferences` fills the pending values that `GetPreferences` reads back.
  EXPECT_EQ(fresh->corner, CornerTopLeft);
  EXPECT_EQ(fresh->load_last, 0);

  auto main = Record();
  main->corner = CornerTopRight;
  filter_->GetSession(main.get());
  // `GetSession` leaves the record's corner as the caller set it; the pending corner does not
  // overwrite it.
  EXPECT_EQ(main->corner, CornerTopRight);

  filter_->ResetPreferences();
  filter_->GetPreferences(fresh.get());
  // Reset returns the corner to `CornerBottomRight`.
  EXPECT_EQ(fresh->corner, CornerBottomRight);
}

TEST_F(OverlayFilterTest, SessionAndWindowsMoveAsTheTableSays) {
  auto page = Record();
  page->count = 2;
  CopyFixed(page->paths[1], u"/t/1.tga");
  page->program_file = 1;
  page->corner = CornerTopLeft;
  page->fade_in = 1.5;
  page->mainWindow = HWND{9};
  filter_->SetSession(page.get());
  EXPECT_EQ(filter_->Pending().corner, CornerTopLeft);
  // `SetSession` updates the pending values but never the engine's main window; only
  // `SetMainWindow` moves windows.
  EXPECT_TRUE(filter_->Engine().record().mainWindow.IsNull());

  auto back = Record();
  filter_->GetSession(back.get());
  EXPECT_EQ(back->count, 2);
  // `currentPath` comes back as `paths[program_file]`, here `paths[1]`.
  EXPECT_EQ(ToUtf8(back->currentPath), "/t/1.tga");
  EXPECT_EQ(back->fade_in, 1.5);

  filter_->SetMainWindow(page.get());
  page->preferencesWindow = HWND{10};
  filter_->SetPreferencesWindow(page.get());
  auto windows = Record();
  filter_->GetMainWindow(windows.get());
  filter_->GetPreferencesWindow(windows.get());
  EXPECT_EQ(windows->mainWindow, HWND{9});
  EXPECT_EQ(windows->preferencesWindow, HWND{10});
}

TEST_F(OverlayFilterTest, SaveStoreIgnoresItsArgument) {
  test::TempDir registry;
  setenv("VORDIC_REGISTRY", registry.Path("registry.db").c_str(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", &key), ERROR_SUCCESS);
  RegSetValue(key, u"Install", FromUtf8(dir_.Path("install")).c_str());
  RegCloseKey(key);
  std::filesystem::create_directories(dir_.Path("install"));
  std::vector<std::vector<std::uint8_t>> stores;
  // Three different arguments all write the same store file, so the argument has no effect on what
  // is saved.
  for (int arg : {0, 1, -7}) {
    EXPECT_EQ(filter_->SaveStore(arg), S_OK);
    stores.push_back(test::ReadBytes(dir_.Path("install/store.qxs")));
  }
  EXPECT_FALSE(stores[0].empty());
  EXPECT_EQ(stores[0], stores[1]);
  EXPECT_EQ(stores[1], stores[2]);
  unsetenv("VORDIC_REGISTRY");
}

// A registry of the test's own whose installation folder, where the store
// lives, is dir.
void InstallIn(const test::TempDir& dir) {
  setenv("VORDIC_REGISTRY", dir.Path("registry.db").c_str(), 1);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", &key), ERROR_SUCCESS);
  // The `Install` value is `dir.Path("")` without its final character.
  RegSetValue(key, u"Install", FromUtf8(dir.Path("")).substr(0, dir.Path("").size() - 1).c_str());
  RegCloseKey(key);
}

TEST(OverlayFilterStore, AStoredSessionOnAirComesBackOnTheFirstConnection) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(InstallIn(dir));
  auto stored = std::make_unique<CSessionRecord>();
  stored->count = 3;
  for (int i = 0; i < 3; ++i) {
    const std::string title = dir.Path("t" + std::to_string(i) + ".tga");
    // Only the third title is white, so the white value below shows that `program_file` 2 chose
    // `t2.tga`.
    test::WriteBytes(title, test::MakeTarga32(8, 8, std::vector<std::uint32_t>(64, i == 2 ? 0xFFFFFFFF : 0xFF000000)));
    CopyFixed(stored->paths[i], FromUtf8(title));
  }
  stored->program_file = 2;
  ASSERT_TRUE(SaveSessionDocument(*WriteSessionDocument(*stored), dir.Path("store.qxs")));

  HRESULT hr = S_OK;
  auto* filter = static_cast<COverlayFilter*>(COverlayFilter::CreateInstance(nullptr, &hr));
  filter->NonDelegatingAddRef();
  // The title is on air straight from the stored session, before any media type is known.
  EXPECT_TRUE(filter->Engine().titleOn());
  EXPECT_EQ(ToUtf8(filter->Engine().loadedPath()), dir.Path("t2.tga"));
  const AM_MEDIA_TYPE mt = MakeVideoType(MEDIASUBTYPE_YV12, 64, 32, 0);
  ASSERT_EQ(filter->CheckInputType(&mt), S_OK);
  EXPECT_EQ(filter->Engine().CurrentOverlay()[64 * 32 - 1], 242);  // the white entry, bottom right
  filter->Release();
  unsetenv("VORDIC_REGISTRY");
}

// A store with no entries keeps the loaded path as it was, yet its
// program_file still switches the title on.
TEST(OverlayFilterStore, EmptyStoreWithAnIndexStillSwitchesTheTitleOn) {
  test::TempDir dir;
  ASSERT_NO_FATAL_FAILURE(InstallIn(dir));
  // The store lists no files, yet names `program_file` 2.
  std::ofstream(dir.Path("store.qxs")) << "<Tavrin><File_List count='0' open_file='1' program_file='2'/>"
                                          "<Property_List load_last='1'/></Tavrin>";
  HRESULT hr = S_OK;
  auto* filter = static_cast<COverlayFilter*>(COverlayFilter::CreateInstance(nullptr, &hr));
  filter->NonDelegatingAddRef();
  EXPECT_TRUE(filter->Engine().titleOn());
  // With no entries, `loadedPath` stays empty while `titleOn` is still set.
  EXPECT_EQ(filter->Engine().loadedPath()[0], u'\0');
  EXPECT_EQ(filter->Engine().record().program_file, 2);
  EXPECT_EQ(filter->Engine().record().count, 0);
  filter->Release();
  unsetenv("VORDIC_REGISTRY");
}

TEST_F(OverlayFilterTest, ApplyingWithoutVideoLeavesTheVideoSizeAtZero) {
  test::WriteBytes(dir_.Path("t.tga"), test::MakeTarga32(8, 8, std::vector<std::uint32_t>(64, 0xFFFFFFFF)));
  auto page = Record();
  CopyFixed(page->currentPath, FromUtf8(dir_.Path("t.tga")));
  // With no media type, the title is taken and goes on air, yet the video size stays 0 x 0.
  EXPECT_EQ(filter_->ApplyTitle(page.get()), S_OK);
  std::int32_t w = -1, h = -1;
  filter_->GetVideoSize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_TRUE(filter_->Engine().titleOn());
}

// A take the filter drops is told apart from one it takes, and the last one
// dropped is there for every operator and client to hear of, naming the
// title and why. What is on air stays the last take's.
TEST_F(OverlayFilterTest, DroppedTakesAreToldApartAndCounted) {
  test::WriteBytes(dir_.Path("t.tga"), test::MakeTarga32(8, 8, std::vector<std::uint32_t>(64, 0xFFFFFFFF)));
  const AM_MEDIA_TYPE mt = MakeVideoType(MEDIASUBTYPE_YV12, 64, 32, 0);
  ASSERT_EQ(filter_->CheckInputType(&mt), S_OK);
  std::uint64_t sequence = 99;
  char16_t message[256];
  ASSERT_EQ(filter_->GetLastDroppedTake(&sequence, message, 256), S_OK);
  // Before any take the sequence is 0, replacing the 99 it was given.
  EXPECT_EQ(sequence, 0u);
  struct Case {
    const char* title;
    double fadeIn;
    HRESULT expected;
    std::string said;  // the start of the message, empty when taken
  };
  // A missing file fails; a take with a two-second fade is taken; a take while that fade-in runs
  // is dropped with `S_FALSE`.
  const Case cases[] = {
      {"missing.png", 0, E_FAIL, "Title (missing.png) did not go on air: "},
      {"t.tga", 2.0, S_OK, ""},
      {"t.tga", 0, S_FALSE, "Title (t.tga) did not go on air: a fade-in was running; the take was dropped"},
  };
  std::uint64_t dropped = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto page = Record();
    CopyFixed(page->currentPath, FromUtf8(dir_.Path(c.title)));
    page->fade_in = c.fadeIn;
    page->X_Offset = static_cast<std::int32_t>(c.fadeIn * 10);
    EXPECT_EQ(filter_->ApplyTitle(page.get()), c.expected);
    // The count rises for each result other than `S_OK`: 1, 1, then 2, the expected sequence after
    // each case.
    dropped += c.expected != S_OK;
    ASSERT_EQ(filter_->GetLastDroppedTake(&sequence, message, 256), S_OK);
    EXPECT_EQ(sequence, dropped);
    if (!c.said.empty()) {
      EXPECT_EQ(ToUtf8(message).rfind(c.said, 0), 0u) << ToUtf8(message);
    }
  }
  // A short buffer gets what fits.
  char16_t small[8];
  ASSERT_EQ(filter_->GetLastDroppedTake(&sequence, small, 8), S_OK);
  // Eight units hold seven characters and the terminator.
  EXPECT_EQ(ToUtf8(small), "Title (");
  auto onAir = Record();
  ASSERT_EQ(filter_->GetOnAir(onAir.get()), S_OK);
  EXPECT_EQ(ToUtf8(onAir->currentPath), dir_.Path("t.tga"));
  // `X_Offset` 20 comes from the second case's fade of 2.0 x 10, so the dropped third take, with
  // offset 0, did not replace what is on air.
  EXPECT_EQ(onAir->X_Offset, 20);
}

// Every change to the session through the control interface is counted for
// clients elsewhere: a SetSession that changed something, a session saved
// (written, whether to a new file or its own again), one opened. Nothing is
// counted for a record handed back as it was, a save that wrote nothing, or an
// open that failed.
TEST_F(OverlayFilterTest, SessionChangesAreCountedWithTheirActionAndFile) {
  // Saving and opening sessions write recent-session entries, so the registry must be the test's
  // own.
  setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);  // recent sessions
  test::RecordingBoxes boxes;
  const std::string show = dir_.Path("show.qxs");
  struct Last {
    std::uint64_t sequence;
    std::int32_t action;
    std::string path;
    bool operator==(const Last&) const = default;
  };
  const auto last = [&] {
    // 99 and -1 show whether the call really writes its outputs.
    Last l{99, -1, ""};
    char16_t path[kMaxPath];
    EXPECT_EQ(filter_->GetLastSessionChange(&l.sequence, &l.action, path, kMaxPath), S_OK);
    l.path = ToUtf8(path);
    return l;
  };
  // Before any change the report is sequence 0, `SessionChanged`, no path.
  EXPECT_EQ(last(), (Last{0, IOverlayHost::SessionChanged, ""}));

  auto page = Record();
  page->graphic_opac = 40;
  const struct {
    const char* name;
    std::function<void()> act;
    Last expected;
  } steps[] = {
      {"ChangedBySetSession", [&] { filter_->SetSession(page.get()); }, {1, IOverlayHost::SessionChanged, ""}},
      {"HandedBackAsItWas", [&] { filter_->SetSession(page.get()); }, {1, IOverlayHost::SessionChanged, ""}},
      {"ANewFile",
       [&] {
         CopyFixed(page->sessionPath, FromUtf8(show));
         filter_->SetSession(page.get());
       },
       {2, IOverlayHost::SessionChanged, show}},
      {"SavedToIt", [&] { EXPECT_EQ(filter_->SaveSessionAs(0), S_OK); }, {3, IOverlayHost::SessionSaved, show}},
      {"SavedAgain",
       [&] {
         // An older copy on disk, so that the new write is seen whatever the clock's grain.
         std::filesystem::last_write_time(show, std::filesystem::last_write_time(show) - std::chrono::hours(1));
         EXPECT_EQ(filter_->SaveSessionAs(0), S_OK);
       },
       {4, IOverlayHost::SessionSaved, show}},
      {"Opened", [&] { EXPECT_EQ(filter_->OpenSession(0), S_OK); }, {5, IOverlayHost::SessionOpened, show}},
      {"ASaveThatCannotWrite",
       [&] {
         // Pointing the session into a folder that does not exist counts as change 6 through
         // `SetSession`; the save that follows cannot write, shows a box, and counts nothing.
         CopyFixed(page->sessionPath, FromUtf8(dir_.Path("nonexistent/show.qxs")));
         filter_->SetSession(page.get());
         filter_->SaveSessionAs(0);
       },
       {6, IOverlayHost::SessionChanged, dir_.Path("nonexistent/show.qxs")}},
      {"AnOpenThatFails",
       [&] { EXPECT_EQ(filter_->OpenSession(0), E_FAIL); },
       {6, IOverlayHost::SessionChanged, dir_.Path("nonexistent/show.qxs")}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(last(), step.expected);
  }
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::u16string>{u"Could not save session file.", u"Could not open session file."}));
  // A short buffer gets what fits.
  std::uint64_t sequence = 0;
  std::int32_t action = -1;
  char16_t small[4];
  ASSERT_EQ(filter_->GetLastSessionChange(&sequence, &action, small, 4), S_OK);
  // Four units hold the path's first three characters and the terminator.
  EXPECT_EQ(ToUtf8(small), dir_.Path("").substr(0, 3));
  // A null sequence pointer is refused, even with the other outputs given.
  EXPECT_EQ(filter_->GetLastSessionChange(nullptr, &action, nullptr, 0), E_POINTER);
  unsetenv("VORDIC_REGISTRY");
}

TEST_F(OverlayFilterTest, ANewTypePreparesTheLastTitleAgainWhileOffAir) {
  test::WriteBytes(dir_.Path("t.tga"), test::MakeTarga32(8, 8, std::vector<std::uint32_t>(64, 0xFFFFFFFF)));
  const AM_MEDIA_TYPE mt = MakeVideoType(MEDIASUBTYPE_YV12, 64, 32, 0);
  ASSERT_EQ(filter_->CheckInputType(&mt), S_OK);
  auto page = Record();
  CopyFixed(page->currentPath, FromUtf8(dir_.Path("t.tga")));
  filter_->ApplyTitle(page.get());
  filter_->RemoveTitle(0.0);
  // A removal with zero duration clears the overlay at once.
  EXPECT_EQ(filter_->Engine().CurrentOverlay()[64 * 32 - 1], 0);
  ASSERT_EQ(filter_->CheckInputType(&mt), S_OK);
  // A new media type prepares the last title's overlay again, but leaves it off air.
  EXPECT_EQ(filter_->Engine().CurrentOverlay()[64 * 32 - 1], 242);
  EXPECT_FALSE(filter_->Engine().titleOn());
}

TEST(OverlayFilterObjects, AggregatedFilterDelegatesToItsOwnerAndAllObjectsGo) {
  struct Outer : IUnknown {
    // The fake owner counts references itself, starting at 1, so the test can see which object
    // each reference reached.
    int refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
  } outer;
  const long before = CBaseObject::ObjectsActive();
  HRESULT hr = S_OK;
  CUnknown* inner = COverlayFilter::CreateInstance(&outer, &hr);
  ASSERT_NE(inner, nullptr);
  inner->NonDelegatingAddRef();
  void* control = nullptr;
  ASSERT_EQ(inner->NonDelegatingQueryInterface(IID_IOverlayControl, &control), S_OK);
  // A non-delegating query on an aggregated object returns an interface whose `AddRef` and
  // `Release` go to the outer object.
  EXPECT_EQ(outer.refs, 2);  // the interface's reference went to the owner
  static_cast<IOverlayControl*>(control)->Release();
  EXPECT_EQ(outer.refs, 1);
  EXPECT_GT(CBaseObject::ObjectsActive(), before);
  inner->NonDelegatingRelease();
  // `ObjectsActive` falling back to its starting value shows that the final release freed every
  // object the filter had created.
  EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

}  // namespace
}  // namespace vordic
