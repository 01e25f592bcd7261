// Saving a session file: whole or not at all, in the old file's place and with
// its permissions, through symbolic links, with the folder synced after the
// rename, and without leaving temporary files behind.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "session/session_document.h"
#include "tests/support/temp_dir.h"

// Every fsync of this program comes here while a test watches: it notes what
// was synced and then syncs it. The test binary's own definition takes the
// place of the C library's for the session code linked into it.
namespace {

struct Synced {
  bool folder;
  dev_t device;
  ino_t inode;
};
bool gWatching = false;
std::vector<Synced> gSynced;

}  // namespace

extern "C" int fsync(int fd) {
  if (gWatching) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) gSynced.push_back({S_ISDIR(st.st_mode), st.st_dev, st.st_ino});
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace vordic {
namespace {

namespace stdfs = std::filesystem;

class SessionSave : public ::testing::Test {
 protected:
  void SetUp() override { oldMask_ = ::umask(022); }
  void TearDown() override {
    ::umask(oldMask_);
    gWatching = false;
  }

  static std::unique_ptr<CSessionRecord> Session(int xOffset) {
    auto r = std::make_unique<CSessionRecord>();
    r->count = 1;
    CopyFixed(r->paths[0], u"/titles/0.tga");
    r->X_Offset = xOffset;
    return r;
  }
  // Saves a session with this X_Offset to path.
  static bool Save(const std::string& path, int xOffset, std::string* why = nullptr) {
    return SaveSessionDocument(*WriteSessionDocument(*Session(xOffset)), path, why);
  }
  // The X_Offset of the session at path, or -1 when it does not load.
  static int OffsetIn(const std::string& path) {
    pugi::xml_document doc;
    if (!LoadSessionDocument(path, doc)) return -1;
    auto r = std::make_unique<CSessionRecord>();
    ReadSessionDocument(doc, *r);
    return r->X_Offset;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_.Path(""))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir dir_;
  mode_t oldMask_ = 022;
};

TEST_F(SessionSave, TheOldFilesPermissionsAreKept) {
  for (const mode_t mode : {0600, 0640, 0664, 0444, 0755}) {
    const std::string path = dir_.Path("show.qxs");
    ASSERT_TRUE(Save(path, 1));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_TRUE(Save(path, 2)) << std::oct << mode;
    EXPECT_EQ(ModeOf(path), mode) << std::oct << mode;  // 0664 and 0755 too, whatever the umask
    EXPECT_EQ(OffsetIn(path), 2);
    stdfs::remove(path);
  }
}

TEST_F(SessionSave, ANewFileIs0644LessTheUmask) {
  ASSERT_TRUE(Save(dir_.Path("new.qxs"), 1));
  EXPECT_EQ(ModeOf(dir_.Path("new.qxs")), 0644u);
  ::umask(027);
  ASSERT_TRUE(Save(dir_.Path("private.qxs"), 1));
  EXPECT_EQ(ModeOf(dir_.Path("private.qxs")), 0640u);
}

TEST_F(SessionSave, ASymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  stdfs::create_directory(dir_.Path("real"));
  const std::string target = dir_.Path("real/show.qxs");
  ASSERT_TRUE(Save(target, 1));
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  // Relative links, resolved against their own folder and not the working one.
  stdfs::create_symlink("real/show.qxs", dir_.Path("link.qxs"));
  stdfs::create_directory(dir_.Path("other"));
  stdfs::create_symlink("../link.qxs", dir_.Path("other/chain.qxs"));

  ASSERT_TRUE(Save(dir_.Path("link.qxs"), 2));
  EXPECT_TRUE(stdfs::is_symlink(dir_.Path("link.qxs")));
  EXPECT_EQ(stdfs::read_symlink(dir_.Path("link.qxs")), "real/show.qxs");
  EXPECT_EQ(OffsetIn(target), 2);
  EXPECT_EQ(ModeOf(target), 0600u);

  ASSERT_TRUE(Save(dir_.Path("other/chain.qxs"), 3));
  EXPECT_TRUE(stdfs::is_symlink(dir_.Path("other/chain.qxs")));
  EXPECT_TRUE(stdfs::is_symlink(dir_.Path("link.qxs")));
  EXPECT_EQ(OffsetIn(target), 3);

  // An absolute link, and one to a file not there yet, which it then names.
  stdfs::create_symlink(target, dir_.Path("absolute.qxs"));
  ASSERT_TRUE(Save(dir_.Path("absolute.qxs"), 4));
  EXPECT_TRUE(stdfs::is_symlink(dir_.Path("absolute.qxs")));
  EXPECT_EQ(OffsetIn(target), 4);
  stdfs::create_symlink("real/later.qxs", dir_.Path("dangling.qxs"));
  ASSERT_TRUE(Save(dir_.Path("dangling.qxs"), 5));
  EXPECT_TRUE(stdfs::is_symlink(dir_.Path("dangling.qxs")));
  EXPECT_EQ(OffsetIn(dir_.Path("real/later.qxs")), 5);

  // No temporary file is left in either folder.
  for (const char* folder : {"", "real", "other"}) {
    for (const auto& e : stdfs::directory_iterator(dir_.Path(folder))) {
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
}

TEST_F(SessionSave, ALoopOfLinksIsRefusedAndNothingIsWritten) {
  stdfs::create_symlink("b.qxs", dir_.Path("a.qxs"));
  stdfs::create_symlink("a.qxs", dir_.Path("b.qxs"));
  std::string why;
  EXPECT_FALSE(Save(dir_.Path("a.qxs"), 1, &why));
  EXPECT_EQ(why, "Too many levels of symbolic links");
  EXPECT_TRUE(stdfs::is_symlink(dir_.Path("a.qxs")));
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.qxs", "b.qxs"}));

  // A chain of 40 links is followed; one more is too many.
  ASSERT_TRUE(Save(dir_.Path("end.qxs"), 1));
  std::string previous = "end.qxs";
  for (int i = 1; i <= 41; ++i) {
    const std::string name = "hop" + std::to_string(i) + ".qxs";
    stdfs::create_symlink(previous, dir_.Path(name));
    previous = name;
  }
  EXPECT_TRUE(Save(dir_.Path("hop40.qxs"), 2));
  EXPECT_EQ(OffsetIn(dir_.Path("end.qxs")), 2);
  EXPECT_FALSE(Save(dir_.Path("hop41.qxs"), 3));
  EXPECT_EQ(OffsetIn(dir_.Path("end.qxs")), 2);
}

TEST_F(SessionSave, WhatIsNotARegularFileIsNotReplaced) {
  ASSERT_EQ(::mkfifo(dir_.Path("pipe.qxs").c_str(), 0600), 0);
  stdfs::create_directory(dir_.Path("folder.qxs"));
  std::string why;
  EXPECT_FALSE(Save(dir_.Path("pipe.qxs"), 1, &why));
  EXPECT_EQ(why, "it is not a regular file (a pipe, socket or device)");
  EXPECT_TRUE(stdfs::is_fifo(dir_.Path("pipe.qxs")));
  EXPECT_FALSE(Save(dir_.Path("folder.qxs"), 1, &why));
  EXPECT_EQ(why, "it is a folder, not a file");
  EXPECT_EQ(Names(), (std::vector<std::string>{"folder.qxs", "pipe.qxs"}));
}

TEST_F(SessionSave, APathWithoutAFileNameIsRefusedAndClearsNothing) {
  // Temporary-looking files of the working folder and of the named one.
  const stdfs::path cwd = stdfs::current_path();
  stdfs::current_path(dir_.Path(""));
  test::WriteBytes(dir_.Path(".tmp-1"), {'k'});
  std::string why;
  EXPECT_FALSE(Save("", 1, &why));
  EXPECT_EQ(why, "no file name");
  EXPECT_FALSE(Save(dir_.Path("missing/"), 1, &why));
  EXPECT_EQ(why, "no file name");
  EXPECT_FALSE(Save(dir_.Path(""), 1, &why));  // the folder itself
  EXPECT_EQ(why, "it is a folder, not a file");
  stdfs::current_path(cwd);
  EXPECT_EQ(Names(), std::vector<std::string>{".tmp-1"});
}

TEST_F(SessionSave, TheFolderIsSyncedAfterTheRename) {
  stdfs::create_directory(dir_.Path("real"));
  stdfs::create_symlink("real/show.qxs", dir_.Path("link.qxs"));
  struct stat folder {
  }, top{};
  ASSERT_EQ(::stat(dir_.Path("real").c_str(), &folder), 0);
  ASSERT_EQ(::stat(dir_.Path("").c_str(), &top), 0);
  for (int round = 0; round < 2; ++round) {  // a new file, then a replaced one
    gSynced.clear();
    gWatching = true;
    ASSERT_TRUE(Save(dir_.Path("link.qxs"), round));
    gWatching = false;
    struct stat file {};
    ASSERT_EQ(::stat(dir_.Path("real/show.qxs").c_str(), &file), 0);
    // The new file first, by the inode it now has in its final place; then
    // the folder it was renamed in, the target's and not the link's.
    ASSERT_EQ(gSynced.size(), 2u) << round;
    EXPECT_FALSE(gSynced[0].folder);
    EXPECT_EQ(gSynced[0].inode, file.st_ino);
    EXPECT_TRUE(gSynced[1].folder);
    EXPECT_EQ(gSynced[1].device, folder.st_dev);
    EXPECT_EQ(gSynced[1].inode, folder.st_ino);
    EXPECT_NE(gSynced[1].inode, top.st_ino);
  }
}

TEST_F(SessionSave, StaleTemporaryFilesOfTheSameFileAreRemoved) {
  const std::string path = dir_.Path("show.qxs");
  ASSERT_TRUE(Save(path, 1));
  const std::vector<std::string> stale = {"show.qxs.tmp-1", "show.qxs.tmp-3735928559", "show.qxs.tmp-007"};
  // Left behind an hour ago.
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const std::string& name : stale) {
    test::WriteBytes(dir_.Path(name), {'<', 'x'});
    ASSERT_EQ(::utimensat(AT_FDCWD, dir_.Path(name).c_str(), anHourAgo, 0), 0);
  }
  ASSERT_EQ(::chmod(dir_.Path("show.qxs.tmp-1").c_str(), 0400), 0);  // read-only, still ours
  // Another save of the same file, still being written: kept.
  test::WriteBytes(dir_.Path("show.qxs.tmp-4242"), {'w'});

  // Similar names that are not ours, or not regular files, or not for this file.
  const std::vector<std::string> unrelated = {
      "show.qxs.tmp-",     "show.qxs.tmp-12a", "show.qxs.tmp-1.bak", "show.qxs.tmp--1", "show.qxs.tmp-+1",
      "show.qxs.TMP-1",    "show.qxs.tmp1",    "xshow.qxs.tmp-1",    "how.qxs.tmp-1",   "show.qxs~.tmp-1",
      "other.qxs.tmp-123", "show.qx.tmp-1",    "show.qxs.tmp- 1",    "show.qxs"};
  for (const std::string& name : unrelated) {
    if (name != "show.qxs") test::WriteBytes(dir_.Path(name), {'k'});
  }
  stdfs::create_directory(dir_.Path("show.qxs.tmp-55"));
  test::WriteBytes(dir_.Path("elsewhere"), {'e'});
  stdfs::create_symlink("elsewhere", dir_.Path("show.qxs.tmp-66"));
  ASSERT_EQ(::mkfifo(dir_.Path("show.qxs.tmp-77").c_str(), 0600), 0);
  bool foreign = false;
  if (::geteuid() == 0) {  // a file of another user can only be made as root
    test::WriteBytes(dir_.Path("show.qxs.tmp-88"), {'o'});
    foreign = ::chown(dir_.Path("show.qxs.tmp-88").c_str(), 65534, 65534) == 0;
  }

  ASSERT_TRUE(Save(path, 2));
  EXPECT_EQ(OffsetIn(path), 2);
  for (const std::string& name : stale) EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir_.Path(name)))) << name;
  for (const std::string& name : unrelated) {
    EXPECT_TRUE(stdfs::exists(dir_.Path(name))) << name;
    if (name != "show.qxs") {
      EXPECT_EQ(test::ReadBytes(dir_.Path(name)), std::vector<std::uint8_t>{'k'}) << name;
    }
  }
  EXPECT_EQ(test::ReadBytes(dir_.Path("show.qxs.tmp-4242")), std::vector<std::uint8_t>{'w'});
  EXPECT_TRUE(stdfs::is_directory(dir_.Path("show.qxs.tmp-55")));
  EXPECT_TRUE(stdfs::is_symlink(dir_.Path("show.qxs.tmp-66")));
  EXPECT_EQ(test::ReadBytes(dir_.Path("elsewhere")), std::vector<std::uint8_t>{'e'});
  EXPECT_TRUE(stdfs::is_fifo(dir_.Path("show.qxs.tmp-77")));
  if (foreign) {
    EXPECT_TRUE(stdfs::exists(dir_.Path("show.qxs.tmp-88")));
  }
}

TEST_F(SessionSave, StaleTemporaryFilesNextToTheTargetOfALinkAreRemoved) {
  stdfs::create_directory(dir_.Path("real"));
  stdfs::create_symlink("real/show.qxs", dir_.Path("link.qxs"));
  test::WriteBytes(dir_.Path("real/show.qxs.tmp-42"), {'<'});
  test::WriteBytes(dir_.Path("link.qxs.tmp-43"), {'<'});  // where saves through the link used to write
  test::WriteBytes(dir_.Path("real/link.qxs.tmp-44"), {'k'});
  const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  for (const char* name : {"real/show.qxs.tmp-42", "link.qxs.tmp-43", "real/link.qxs.tmp-44"}) {
    ASSERT_EQ(::utimensat(AT_FDCWD, dir_.Path(name).c_str(), anHourAgo, 0), 0);
  }
  ASSERT_TRUE(Save(dir_.Path("link.qxs"), 1));
  EXPECT_FALSE(stdfs::exists(dir_.Path("real/show.qxs.tmp-42")));
  EXPECT_FALSE(stdfs::exists(dir_.Path("link.qxs.tmp-43")));
  EXPECT_TRUE(stdfs::exists(dir_.Path("real/link.qxs.tmp-44")));
}

TEST_F(SessionSave, TheBytesWrittenAreTheDocumentsText) {
  const auto doc = WriteSessionDocument(*Session(7));
  ASSERT_TRUE(SaveSessionDocument(*doc, dir_.Path("show.qxs")));
  const std::string text = SessionDocumentText(*doc);
  EXPECT_EQ(test::ReadBytes(dir_.Path("show.qxs")), std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace
}  // namespace vordic
