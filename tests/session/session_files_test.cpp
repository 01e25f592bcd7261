/*
 * Tests opening, saving and storing session files, and the recent-sessions list, each test against
 * its own registry file and temporary folder. The fixture points VORDIC_REGISTRY at a file in that
 * folder, records the folder as the Install value and creates an empty RecentSessions key. Tests
 * write documents with the real writer or as raw text, then call OpenSession, SaveSessionAs,
 * LoadStore, SaveStore and the recent-session functions, with a scripted UI standing in for
 * dialogs. Every call's SessionFileResult is checked for its hr and its message. Failed opens must
 * leave the record and the loaded path as they were, and the guards turn a blocking read or a deep
 * recursion into a plain failure.
 */
#include "session/session_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"
#include "session/recent_sessions.h"
#include "session/session_document.h"
#include "tests/session/guards.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

class SessionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last argument, 1, overwrites any value an earlier test left, so each test reads and
    // writes its own registry file.
    setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", &key), ERROR_SUCCESS);
    // Install is the temporary folder's path with its last character cut off. Later checks expect
    // SaveStore to write store.qxs into this folder.
    RegSetValue(key, u"Install", FromUtf8(dir_.Path("")).substr(0, dir_.Path("").size() - 1).c_str());
    RegCloseKey(key);
    // The RecentSessions key starts empty, so RecentSession(i) reads empty strings until something
    // is promoted.
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin\\RecentSessions", &key), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override {
    unsetenv("VORDIC_REGISTRY");
    // The session files say what went wrong; showing it is their caller's.
    EXPECT_TRUE(boxes_.shown.empty());
  }

  // Builds a record with count files, /titles/i.tga titled "Title i", X_Offset 33, and
  // program_file 2 when there are more than two files or -1 otherwise. Tests compare against these
  // values to see whether a failed open left the record alone.
  std::unique_ptr<CSessionRecord> Session(int count) {
    auto r = std::make_unique<CSessionRecord>();
    r->count = count;
    for (int i = 0; i < count; ++i) {
      CopyFixed(r->paths[i], FromUtf8("/titles/" + std::to_string(i) + ".tga"));
      CopyFixed(r->titles[i], FromUtf8("Title " + std::to_string(i)));
    }
    r->program_file = count > 2 ? 2 : -1;
    r->X_Offset = 33;
    return r;
  }
  // Uses the real writer and saver, so the files read back are ones the program itself would
  // produce.
  std::string Write(const std::string& name, const CSessionRecord& r) {
    const std::string path = dir_.Path(name);
    EXPECT_TRUE(SaveSessionDocument(*WriteSessionDocument(r), path));
    return path;
  }
  // Writes raw text, well-formed or not, without going through the session writer.
  void WriteText(const std::string& name, const std::string& text) { std::ofstream(dir_.Path(name)) << text; }

  // The message a call gives, empty for none.
  static std::u16string Said(const SessionFileResult& r) { return r.error ? r.error : u""; }

  test::TempDir dir_;
  test::RecordingBoxes boxes_;
  test::ScriptedUi ui_;
};

TEST_F(SessionFiles, OpenThroughTheDialog) {
  const std::string path = Write("evening-news-titles.qxs", *Session(3));
  auto filter = std::make_unique<CSessionRecord>();
  FixedString loaded{};
  // With ui_.nextFile unset, the scripted dialog returns no file. A cancel gives E_FAIL with no
  // message, and the third argument 1 asks for the dialog.
  const SessionFileResult cancelled = OpenSession(*filter, loaded, 1);
  EXPECT_EQ(cancelled.hr, E_FAIL);
  EXPECT_EQ(Said(cancelled), u"");  // nothing went wrong

  ui_.nextFile = FromUtf8(path);
  // Opening through the dialog fills sessionPath and sessionName, sets loaded to
  // paths[program_file] (index 2 here) and puts the file at the top of the recent list.
  const SessionFileResult opened = OpenSession(*filter, loaded, 1);
  ASSERT_EQ(opened.hr, S_OK);
  EXPECT_EQ(Said(opened), u"");
  EXPECT_EQ(ToUtf8(filter->sessionPath), path);
  EXPECT_EQ(ToUtf8(filter->sessionName), "evening-news-titles.qxs");  // not shortened
  EXPECT_EQ(filter->count, 3);
  EXPECT_EQ(filter->X_Offset, 33);
  EXPECT_EQ(ToUtf8(loaded), "/titles/2.tga");
  EXPECT_EQ(ToUtf8(RecentSession(0)), path);
  ASSERT_FALSE(ui_.fileDialogs.empty());
  EXPECT_FALSE(ui_.fileDialogs.back().save);
  // The open dialog must require an existing path and file and must offer *.qxs as its first
  // filter.
  EXPECT_EQ(ui_.fileDialogs.back().flags, OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST);
  EXPECT_EQ(ui_.fileDialogs.back().filters.at(0).second, u"*.qxs");
}

TEST_F(SessionFiles, OpenByPathNamesTheSessionFromThePath) {
  struct Case {
    const char* file;
    const char* name;
  };
  // Opening by path keeps names of up to 16 characters. A 17-character name becomes "..." plus the
  // path's last 14 characters, here "...enteen-chars.q", again 17 long.
  for (const Case c : {Case{"news.qxs", "news.qxs"}, Case{"sixteen-chars.qx", "sixteen-chars.qx"},
                       Case{"seventeen-chars.q", nullptr}}) {
    const std::string path = Write(c.file, *Session(1));
    auto filter = std::make_unique<CSessionRecord>();
    CopyFixed(filter->sessionPath, FromUtf8(path));
    FixedString loaded{};
    // Argument 0 opens filter->sessionPath directly, with no dialog.
    ASSERT_EQ(OpenSession(*filter, loaded, 0).hr, S_OK) << c.file;
    const std::string expected = c.name ? c.name : "..." + path.substr(path.size() - 14);
    EXPECT_EQ(ToUtf8(filter->sessionName), expected);
  }
}

TEST_F(SessionFiles, FilesThatDoNotLoad) {
  WriteText("notxml.qxs", "this is not XML");
  // The document stops in the middle of an element, so it is not well-formed.
  WriteText("truncated.qxs", "<Tavrin><File_List count='2'><File><Path>a");
  // A DOCTYPE declaring an external entity must not load either.
  WriteText("entity.qxs",
            "<?xml version='1.0'?><!DOCTYPE T [<!ENTITY e SYSTEM 'file:///etc/passwd'>]>"
            "<T><File_List count='1'/><File><Path>&e;</Path></File></T>");
  {
    std::ofstream huge(dir_.Path("huge.qxs"));
    // 20 << 20 is 20,971,520 spaces inside one element. The document is well-formed, yet it must
    // still fail to open.
    huge << "<T>" << std::string(20 << 20, ' ') << "</T>";
  }
  // Every case gives E_FAIL and the same message, and leaves sessionName, X_Offset and paths as
  // Session(1) and the "old" name set them.
  for (const char* name : {"missing.qxs", "notxml.qxs", "truncated.qxs", "entity.qxs", "huge.qxs"}) {
    auto filter = Session(1);
    CopyFixed(filter->sessionPath, FromUtf8(dir_.Path(name)));
    CopyFixed(filter->sessionName, u"old");
    FixedString loaded{};
    const SessionFileResult result = OpenSession(*filter, loaded, 0);
    EXPECT_EQ(result.hr, E_FAIL) << name;
    EXPECT_EQ(Said(result), u"Could not open session file.") << name;
    EXPECT_EQ(ToUtf8(filter->sessionName), "old");
    EXPECT_EQ(filter->X_Offset, 33);
    EXPECT_EQ(ToUtf8(filter->paths[0]), "/titles/0.tga");
  }
}

// Elements nested depth deep, the innermost holding inner.
std::string Nested(int depth, const std::string& inner) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "<a>";
  text += inner;
  for (int i = 0; i < depth; ++i) text += "</a>";
  return text;
}

TEST_F(SessionFiles, OddButWellFormedFilesLoadWithinTheLimits) {
  // 100,000 Path elements, far more than the record holds, still load; a wide document is not
  // refused for its element count.
  std::string many = "<T><File_List count='3'/>";
  for (int i = 0; i < 100000; ++i) many += "<Path>p</Path>";
  many += "</T>";
  WriteText("many.qxs", many);
  // 64 elements deep, the limit: the Property_List is the 64th.
  WriteText("deep64.qxs", Nested(63, "<Property_List corner='1012'/>"));
  for (const char* name : {"many.qxs", "deep64.qxs"}) {
    auto filter = std::make_unique<CSessionRecord>();
    CopyFixed(filter->sessionPath, FromUtf8(dir_.Path(name)));
    FixedString loaded{};
    const SessionFileResult result = OpenSession(*filter, loaded, 0);
    EXPECT_EQ(result.hr, S_OK) << name;
    EXPECT_EQ(Said(result), u"") << name;
  }
}

TEST_F(SessionFiles, DocumentsNestedDeeperThanASessionAreRefused) {
  // 64 wrapping elements put the Property_List at depth 65, one past the limit.
  WriteText("deep65.qxs", Nested(64, "<Property_List corner='1012'/>"));
  WriteText("deep.qxs", Nested(100000, "<Property_List corner='1012'/>"));
  // About 700 KB: a Path with 100,000 elements inside it.
  WriteText("deep-path.qxs", "<Tavrin><File_List count='1' program_file='0'><File><Path>" +
                                 Nested(100000, "/titles/x.tga") + "</Path></File></File_List></Tavrin>");
  for (const char* name : {"deep65.qxs", "deep.qxs", "deep-path.qxs"}) {
    pugi::xml_document doc;
    std::string why;
    EXPECT_FALSE(LoadSessionDocument(dir_.Path(name), doc, &why)) << name;
    // The reason names the depth limit, and the document passed in is left empty rather than
    // partly filled.
    EXPECT_NE(why.find("more than 64 deep"), std::string::npos) << name << ": " << why;
    EXPECT_FALSE(doc.first_child()) << name;

    auto filter = Session(1);
    CopyFixed(filter->sessionPath, FromUtf8(dir_.Path(name)));
    CopyFixed(filter->sessionName, u"old");
    FixedString loaded{};
    CopyFixed(loaded, u"/titles/kept.tga");
    // OpenSession fails on the same files. It leaves the default corner, the record's paths, its
    // name and the loaded path untouched.
    const SessionFileResult result = OpenSession(*filter, loaded, 0);
    EXPECT_EQ(result.hr, E_FAIL) << name;
    EXPECT_EQ(Said(result), u"Could not open session file.") << name;
    EXPECT_EQ(ToUtf8(filter->sessionName), "old");
    EXPECT_EQ(filter->corner, CornerBottomRight);
    EXPECT_EQ(ToUtf8(filter->paths[0]), "/titles/0.tga");
    EXPECT_EQ(ToUtf8(loaded), "/titles/kept.tga");
  }
  // Refused on a small stack too: nothing on the way recurses on the depth.
  std::string why;
  bool loaded = true;
  // why and loaded are written on the small-stack thread and read only after OnSmallStack has
  // joined it.
  test::OnSmallStack([&] {
    pugi::xml_document doc;
    loaded = LoadSessionDocument(dir_.Path("deep-path.qxs"), doc, &why);
  });
  EXPECT_FALSE(loaded);
  EXPECT_NE(why.find("deep"), std::string::npos) << why;
}

TEST_F(SessionFiles, OnlyRegularFilesAreReadAndTheCheckDoesNotBlock) {
  using namespace std::chrono_literals;
  const std::string fifo = dir_.Path("pipe.qxs");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir_.Path("folder.qxs"));
  std::filesystem::create_symlink("pipe.qxs", dir_.Path("link-to-pipe.qxs"));
  // Should a reader wait for a writer after all, one comes and goes, so the
  // test fails instead of hanging.
  const auto unblock = [&] {
    // On Linux, opening a FIFO read-write with O_NONBLOCK does not wait and counts as a writer, so
    // a reader blocked in open returns. Closing at once then gives that reader end of file.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  };
  struct Case {
    const char* name;
    const char* why;
  };
  // The symlink is followed, so it is refused as the FIFO it names rather than as a link.
  for (const Case c :
       {Case{"pipe.qxs", "it is not a regular file"}, Case{"link-to-pipe.qxs", "it is not a regular file"},
        Case{"folder.qxs", "it is a folder, not a file"}}) {
    bool loaded = true;
    std::string why;
    EXPECT_TRUE(test::FinishesWithin(
        3s,
        [&] {
          pugi::xml_document doc;
          loaded = LoadSessionDocument(dir_.Path(c.name), doc, &why);
        },
        unblock))
        << c.name;
    EXPECT_FALSE(loaded) << c.name;
    // rfind at position 0 is a prefix test: the reason must start with the expected text.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.name << ": " << why;

    auto filter = Session(1);
    CopyFixed(filter->sessionPath, FromUtf8(dir_.Path(c.name)));
    CopyFixed(filter->sessionName, u"old");
    FixedString loadedPath{};
    SessionFileResult result;
    // OpenSession must also return within 3 seconds and fail with the usual message, leaving the
    // record as it was.
    EXPECT_TRUE(test::FinishesWithin(
        3s, [&] { result = OpenSession(*filter, loadedPath, 0); }, unblock))
        << c.name;
    EXPECT_EQ(result.hr, E_FAIL) << c.name;
    EXPECT_EQ(Said(result), u"Could not open session file.") << c.name;
    EXPECT_EQ(ToUtf8(filter->sessionName), "old");
    EXPECT_EQ(ToUtf8(filter->paths[0]), "/titles/0.tga");
  }
  // The store read at startup goes the same way.
  std::filesystem::create_symlink("pipe.qxs", dir_.Path("store.qxs"));
  auto fresh = std::make_unique<CSessionRecord>();
  FixedString loadedPath{};
  SessionFileResult result;
  EXPECT_TRUE(test::FinishesWithin(
      3s, [&] { result = LoadStore(*fresh, loadedPath); }, unblock));
  EXPECT_EQ(result.hr, E_FAIL);
  EXPECT_EQ(Said(result), u"Could not open session file.");
}

TEST_F(SessionFiles, CountZeroLeavesTheLoadedPath) {
  const std::string path = Write("empty.qxs", *Session(0));
  auto filter = std::make_unique<CSessionRecord>();
  CopyFixed(filter->sessionPath, FromUtf8(path));
  FixedString loaded{};
  CopyFixed(loaded, u"/titles/kept.tga");
  ASSERT_EQ(OpenSession(*filter, loaded, 0).hr, S_OK);
  // With no files there is no paths[program_file] to take, so loaded keeps its earlier value.
  EXPECT_EQ(ToUtf8(loaded), "/titles/kept.tga");
}

TEST_F(SessionFiles, SaveAndSaveAs) {
  auto filter = Session(2);
  // No path yet: Save asks, and a cancelled dialog writes nothing.
  const SessionFileResult cancelled = SaveSessionAs(*filter, 0);
  EXPECT_EQ(cancelled.hr, S_OK);
  EXPECT_EQ(Said(cancelled), u"");
  ASSERT_EQ(ui_.fileDialogs.size(), 1u);
  EXPECT_TRUE(ui_.fileDialogs[0].save);
  // The save dialog must ask before overwriting, require an existing folder and confirm creating a
  // new file.
  EXPECT_EQ(ui_.fileDialogs[0].flags, OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_CREATEPROMPT);
  EXPECT_EQ(ToUtf8(filter->sessionPath), "");

  ui_.nextFile = FromUtf8(dir_.Path("show"));  // the default extension is added
  // Argument 1 always shows the dialog. The chosen file becomes sessionPath and sessionName and
  // goes to the top of the recent list.
  const SessionFileResult saved = SaveSessionAs(*filter, 1);
  EXPECT_EQ(saved.hr, S_OK);
  EXPECT_EQ(Said(saved), u"");
  EXPECT_EQ(ToUtf8(filter->sessionPath), dir_.Path("show.qxs"));
  EXPECT_EQ(ToUtf8(filter->sessionName), "show.qxs");
  EXPECT_EQ(ToUtf8(RecentSession(0)), dir_.Path("show.qxs"));

  // Save to the known path: no dialog, no promotion.
  PromoteRecentSession(u"/elsewhere.qxs");
  filter->X_Offset = 77;
  const SessionFileResult again = SaveSessionAs(*filter, 0);
  EXPECT_EQ(again.hr, S_OK);
  EXPECT_EQ(Said(again), u"");
  EXPECT_EQ(ui_.fileDialogs.size(), 2u);
  EXPECT_EQ(ToUtf8(RecentSession(0)), "/elsewhere.qxs");
  pugi::xml_document doc;
  // Reading the file back shows that the second save really wrote X_Offset 77.
  ASSERT_TRUE(LoadSessionDocument(dir_.Path("show.qxs"), doc));
  auto back = std::make_unique<CSessionRecord>();
  ReadSessionDocument(doc, *back);
  EXPECT_EQ(back->X_Offset, 77);
}

TEST_F(SessionFiles, AFailedSaveSaysSoAndLeavesTheOldFile) {
  auto filter = Session(1);
  const std::string path = Write("kept.qxs", *filter);
  const auto before = test::ReadBytes(path);
  CopyFixed(filter->sessionPath, FromUtf8(dir_.Path("no/such/dir/x.qxs")));
  // A failed save still returns S_OK; the failure shows only in the message.
  const SessionFileResult noFolder = SaveSessionAs(*filter, 0);
  EXPECT_EQ(noFolder.hr, S_OK);
  EXPECT_EQ(Said(noFolder), u"Could not save session file.");
  // A directory where the file should go: the rename fails, nothing is half written.
  std::filesystem::create_directory(dir_.Path("adir.qxs"));
  CopyFixed(filter->sessionPath, FromUtf8(dir_.Path("adir.qxs")));
  const SessionFileResult folder = SaveSessionAs(*filter, 0);
  EXPECT_EQ(folder.hr, S_OK);
  EXPECT_EQ(Said(folder), u"Could not save session file.");
  // kept.qxs is byte for byte as before, and neither failed save leaves a file with .tmp- in its
  // name in the folder.
  EXPECT_EQ(test::ReadBytes(path), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path(""))) {
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(SessionFiles, TheStoreIsTakenOverOnlyWhenItsLoadLastSaysSo) {
  auto applied = Session(3);
  // SaveStore writes store.qxs into the install folder. LoadStore then restores count,
  // program_file and the loaded path, but leaves sessionPath empty.
  const SessionFileResult stored = SaveStore(*applied);
  ASSERT_EQ(stored.hr, S_OK);
  EXPECT_EQ(Said(stored), u"");
  ASSERT_TRUE(std::filesystem::exists(dir_.Path("store.qxs")));
  auto fresh = std::make_unique<CSessionRecord>();
  FixedString loaded{};
  const SessionFileResult restored = LoadStore(*fresh, loaded);
  ASSERT_EQ(restored.hr, S_OK);
  EXPECT_EQ(Said(restored), u"");
  EXPECT_EQ(fresh->count, 3);
  EXPECT_EQ(fresh->program_file, 2);
  EXPECT_EQ(ToUtf8(loaded), "/titles/2.tga");
  EXPECT_EQ(ToUtf8(fresh->sessionPath), "");

  struct Case {
    const char* props;
    bool taken;
    int loadLast;  // what the new record holds: a stored 0 is kept
  };
  // load_last is read as an integer, so "01", " 1" and "1.5" all read as 1 and the store is taken.
  // With 0, 2 or no attribute, corner and count stay at their defaults (1014 and 0), and the call
  // still succeeds.
  for (const Case c :
       {Case{"load_last='0'", false, 0}, Case{"load_last='2'", false, 1}, Case{"", false, 1},
        Case{"load_last='01'", true, 1}, Case{"load_last=' 1'", true, 1}, Case{"load_last='1.5'", true, 1}}) {
    WriteText("store.qxs", std::string("<T><File_List count='1'><File><Path>/p</Path></File></File_List>"
                                       "<Property_List corner='1011' ") +
                               c.props + "/></T>");
    auto r = std::make_unique<CSessionRecord>();
    const SessionFileResult result = LoadStore(*r, loaded);
    EXPECT_EQ(result.hr, S_OK) << c.props;
    EXPECT_EQ(Said(result), u"") << c.props;
    EXPECT_EQ(r->corner, c.taken ? 1011 : 1014) << c.props;
    EXPECT_EQ(r->count, c.taken ? 1 : 0) << c.props;
    EXPECT_EQ(r->load_last, c.loadLast) << c.props;
  }
  // Without a Property_List there is no load_last, so the store's File_List is not taken and the
  // call still succeeds.
  WriteText("store.qxs", "<T><File_List count='1'/></T>");
  auto r = std::make_unique<CSessionRecord>();
  const SessionFileResult result = LoadStore(*r, loaded);
  EXPECT_EQ(result.hr, S_OK);
  EXPECT_EQ(Said(result), u"");
  EXPECT_EQ(r->count, 0);
}

TEST_F(SessionFiles, AMissingStoreOrInstallFolderIsReported) {
  auto r = std::make_unique<CSessionRecord>();
  FixedString loaded{};
  // Before any SaveStore there is no store.qxs, so LoadStore fails with the open message.
  const SessionFileResult missing = LoadStore(*r, loaded);
  EXPECT_EQ(missing.hr, E_FAIL);
  EXPECT_EQ(Said(missing), u"Could not open session file.");
  // With the whole Tavrin key deleted there is no Install value and StorePath() is empty.
  // SaveStore then reports the save message while still returning S_OK.
  RegDeleteTree(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin");
  EXPECT_EQ(StorePath(), u"");
  const SessionFileResult nowhere = SaveStore(*r);
  EXPECT_EQ(nowhere.hr, S_OK);
  EXPECT_EQ(Said(nowhere), u"Could not save session file.");
}

TEST_F(SessionFiles, RecentSessionsPromotion) {
  auto list = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 10; ++i) v.push_back(ToUtf8(RecentSession(i)));
    return v;
  };
  PromoteRecentSession(u"/a.qxs");
  // The list has ten slots, newest first, and unused slots read as empty strings.
  EXPECT_EQ(list(), (std::vector<std::string>{"/a.qxs", "", "", "", "", "", "", "", "", ""}));
  for (const char16_t* p :
       {u"/b.qxs", u"/c.qxs", u"/d.qxs", u"/e.qxs", u"/f.qxs", u"/g.qxs", u"/h.qxs", u"/i.qxs", u"/j.qxs"}) {
    PromoteRecentSession(p);
  }
  EXPECT_EQ(list(), (std::vector<std::string>{"/j.qxs", "/i.qxs", "/h.qxs", "/g.qxs", "/f.qxs", "/e.qxs", "/d.qxs",
                                              "/c.qxs", "/b.qxs", "/a.qxs"}));
  PromoteRecentSession(u"/k.qxs");  // "/a.qxs" drops off
  EXPECT_EQ(list().back(), "/b.qxs");
  PromoteRecentSession(u"/H.QXS");  // was at "3", other case
  // Matching ignores case: the old /h.qxs entry leaves its slot, the entries above it move down
  // one, and the new spelling takes slot 0.
  EXPECT_EQ(list(), (std::vector<std::string>{"/H.QXS", "/k.qxs", "/j.qxs", "/i.qxs", "/g.qxs", "/f.qxs", "/e.qxs",
                                              "/d.qxs", "/c.qxs", "/b.qxs"}));
  // Promoting the entry already on top leaves the order as it was.
  PromoteRecentSession(u"/H.QXS");
  EXPECT_EQ(list()[0], "/H.QXS");
  EXPECT_EQ(list()[1], "/k.qxs");
}

TEST_F(SessionFiles, RecentSessionsDialog) {
  // A text of up to 30 characters is shown whole. A longer one keeps its first 10 and last 16
  // characters around "...", 29 characters in all.
  EXPECT_EQ(RecentDisplayText(u"/123456789/123456789/123456789"), u"/123456789/123456789/123456789");
  EXPECT_EQ(RecentDisplayText(u"/123456789/123456789/1234567890"), u"/123456789...56789/1234567890");

  // Empty list: Open stores -1.
  ui_.onModal = [](HWND d) { Click(d, IDOK); };
  // DialogBoxIndirect returns the id of the button clicked: 1 for IDOK and 2 for IDCANCEL. OK with
  // an empty list stores -1 as the choice.
  EXPECT_EQ(DialogBoxIndirect(RecentSessionsTemplate(), kNullWindow, RecentSessionsDialogProc, 0), 1);
  EXPECT_EQ(RecentSessionChoice(), -1);

  PromoteRecentSession(u"/shows/a-rather-long-session-name.qxs");
  PromoteRecentSession(u"/b.qxs");
  std::vector<std::u16string> shown;
  ui_.onModal = [&](HWND d) {
    shown = Control(d, kRecentSessionsList)->items;
    // The list shows display texts, newest first, with item 0 selected at the start.
    EXPECT_EQ(Control(d, kRecentSessionsList)->selection, 0);
    SelectItem(d, kRecentSessionsList, 1);
    Click(d, IDOK);
  };
  EXPECT_EQ(DialogBoxIndirect(RecentSessionsTemplate(), kNullWindow, RecentSessionsDialogProc, 0), 1);
  EXPECT_EQ(shown, (std::vector<std::u16string>{u"/b.qxs", u"/shows/a-r...session-name.qxs"}));
  // OK stores the index of the selected item.
  EXPECT_EQ(RecentSessionChoice(), 1);

  ui_.onModal = [](HWND d) { Click(d, IDCANCEL); };
  EXPECT_EQ(DialogBoxIndirect(RecentSessionsTemplate(), kNullWindow, RecentSessionsDialogProc, 0), 2);
  ui_.onModal = nullptr;  // closed without a choice
  // Ending the dialog with no click returns the same 2 as Cancel.
  EXPECT_EQ(DialogBoxIndirect(RecentSessionsTemplate(), kNullWindow, RecentSessionsDialogProc, 0), 2);
}

}  // namespace
}  // namespace vordic
