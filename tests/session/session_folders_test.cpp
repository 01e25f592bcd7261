// Sessions opened and saved within allowed folders only: what lies outside,
// or behind a symbolic link, is never read or written, and only a session
// file is ever replaced.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "session/session_document.h"
#include "session/session_file.h"
#include "session/session_folders.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

namespace stdfs = std::filesystem;
using E = SessionPathError;

class SessionFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(CanonicalFolder(dir_.Path(""), base_, &why)) << why;
    stdfs::create_directories(base_ + "/shows/sub");
    stdfs::create_directories(base_ + "/shows/folder.qxs");
    stdfs::create_directories(base_ + "/private");
    ASSERT_TRUE(WriteSessionFile(*Owned(u"secret"), base_ + "/private/secret.qxs"));
    ASSERT_TRUE(WriteSessionFile(*Owned(u"good"), base_ + "/shows/good.qxs"));
    ASSERT_TRUE(WriteSessionFile(*Owned(u"deep"), base_ + "/shows/sub/deep.qxs"));
    test::WriteBytes(base_ + "/shows/junk.qxs", {'h', 'e', 'l', 'l', 'o'});
    const std::string html = "<html><body/></html>";
    test::WriteBytes(base_ + "/shows/page.qxs", {html.begin(), html.end()});
    test::WriteBytes(base_ + "/shows/notes.txt", {'n'});
    test::WriteBytes(base_ + "/shows/empty.qxs", {});
    ASSERT_EQ(::mkfifo((base_ + "/shows/pipe.qxs").c_str(), 0600), 0);
    stdfs::create_symlink("../private/secret.qxs", base_ + "/shows/link-out.qxs");
    stdfs::create_symlink("good.qxs", base_ + "/shows/link-in.qxs");
    stdfs::create_symlink("../private", base_ + "/shows/door");
    folders_ = {base_ + "/shows"};
  }

  static std::unique_ptr<CSessionRecord> Owned(const char16_t* title) {
    auto r = std::make_unique<CSessionRecord>();
    r->count = 1;
    CopyFixed(r->paths[0], u"/titles/0.tga");
    CopyFixed(r->titles[0], title);
    return r;
  }
  // Every file under the base folder with its bytes, links as their targets.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> Tree() const {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> all;
    for (const auto& e : stdfs::recursive_directory_iterator(base_)) {
      if (e.is_symlink()) {
        all.emplace_back(e.path().string(), std::vector<std::uint8_t>());
        const std::string to = stdfs::read_symlink(e.path()).string();
        all.back().second.assign(to.begin(), to.end());
      } else if (e.is_regular_file()) {
        all.emplace_back(e.path().string(), test::ReadBytes(e.path().string()));
      } else {
        all.emplace_back(e.path().string(), std::vector<std::uint8_t>{'?'});
      }
    }
    std::sort(all.begin(), all.end());
    return all;
  }

  test::TempDir dir_;
  std::string base_;
  std::vector<std::string> folders_;
};

TEST_F(SessionFolders, WhatIsRefusedIsLeftAsItWas) {
  struct Case {
    std::string path;  // below the base folder, unless it starts with '/'
    E save, open;
  };
  const Case cases[] = {
      {"shows/junk.qxs", E::NotSession, E::Failed},       // not XML
      {"shows/page.qxs", E::NotSession, E::Failed},       // XML, but not a session's root
      {"shows/empty.qxs", E::NotSession, E::Failed},      // nothing in it
      {"shows/folder.qxs", E::NotSession, E::Failed},     // a folder
      {"shows/pipe.qxs", E::NotSession, E::Failed},       // refused at once, never waited on
      {"shows/notes.txt", E::NotQxs, E::NotQxs},          // not a session's name
      {"shows/link-out.qxs", E::Outside, E::Outside},     // a link out of the folder
      {"shows/link-in.qxs", E::Outside, E::Outside},      // any link at all
      {"shows/door/secret.qxs", E::Outside, E::Outside},  // a folder link out
      {"shows/door/new.qxs", E::Outside, E::Outside},     // nothing is created behind it
      {"shows/../private/secret.qxs", E::Outside, E::Outside},
      {"private/secret.qxs", E::Outside, E::Outside},  // there, and outside
      {"private/absent.qxs", E::Outside, E::Outside},  // not there, and the same answer
      {"/etc/passwd.qxs", E::Outside, E::Outside},
      {"shows", E::Outside, E::Outside},  // the folder itself
      {"shows/", E::Outside, E::Outside},
      {"shows/missing/new.qxs", E::Missing, E::Missing},  // inside: it may say so
      {"shows/a\nb.qxs", E::ControlCharacter, E::ControlCharacter},
      {std::string("shows/a\0b.qxs", 13), E::ControlCharacter, E::ControlCharacter},
      {"shows/tab\t.qxs", E::ControlCharacter, E::ControlCharacter},
      {"shows/del\x7F.qxs", E::ControlCharacter, E::ControlCharacter},
  };
  for (const Case& c : cases) {
    const std::string path = c.path.front() == '/' ? c.path : base_ + "/" + c.path;
    const auto before = Tree();
    std::string why;
    EXPECT_EQ(WriteSessionFileWithin(folders_, *Owned(u"new"), path, &why), c.save) << c.path << ": " << why;
    EXPECT_EQ(Tree(), before) << c.path;
    auto read = Owned(u"untouched");
    EXPECT_EQ(ReadSessionFileWithin(folders_, path, *read, &why), c.open) << c.path << ": " << why;
    EXPECT_EQ(ToUtf8(read->titles[0]), "untouched") << c.path;
  }
  // With no folder at all, nothing is opened or saved.
  std::string why;
  EXPECT_EQ(WriteSessionFileWithin({}, *Owned(u"x"), base_ + "/shows/new.qxs", &why), E::Outside);
  EXPECT_FALSE(stdfs::exists(base_ + "/shows/new.qxs"));
}

TEST_F(SessionFolders, SessionsWithinTheFoldersAreSavedAndOpened) {
  for (const std::string name : {"shows/new.qxs", "shows/good.qxs", "shows/sub/deep.qxs", "shows/SUB.QXS",
                                 "shows/sub/./again.qxs", "shows/sub/../up.qxs"}) {
    const std::string path = base_ + "/" + name;
    std::string why;
    ASSERT_EQ(WriteSessionFileWithin(folders_, *Owned(u"saved"), path, &why), E::None) << name << ": " << why;
    auto read = Owned(u"before");
    ASSERT_EQ(ReadSessionFileWithin(folders_, path, *read, &why), E::None) << name << ": " << why;
    EXPECT_EQ(ToUtf8(read->titles[0]), "saved") << name;
    // And as any reader of the file finds it.
    auto again = Owned(u"before");
    ASSERT_TRUE(ReadSessionFile(stdfs::path(path).lexically_normal().string(), *again, &why)) << why;
    EXPECT_EQ(ToUtf8(again->titles[0]), "saved") << name;
  }
  // No temporary file is left beside them.
  for (const auto& e : stdfs::recursive_directory_iterator(base_ + "/shows")) {
    EXPECT_EQ(e.path().string().find(".tmp-"), std::string::npos) << e.path();
  }
  // A folder given twice, or the root of the file system, allows the same.
  std::string why;
  EXPECT_EQ(WriteSessionFileWithin({"/"}, *Owned(u"root"), base_ + "/shows/new.qxs", &why), E::None) << why;
  EXPECT_EQ(WriteSessionFileWithin({"/"}, *Owned(u"root"), base_ + "/shows/door/new.qxs", &why), E::Outside);
  EXPECT_FALSE(stdfs::exists(base_ + "/private/new.qxs"));
}

TEST_F(SessionFolders, FoldersAreResolvedAndMustBeFolders) {
  std::string canonical, why;
  ASSERT_TRUE(CanonicalFolder(base_ + "/shows/door/../shows/sub/..", canonical, &why)) << why;
  EXPECT_EQ(canonical, base_ + "/shows");  // the link first, then its "..", as the system resolves them
  ASSERT_TRUE(CanonicalFolder(base_ + "/shows/door", canonical, &why)) << why;
  EXPECT_EQ(canonical, base_ + "/private");
  EXPECT_FALSE(CanonicalFolder(base_ + "/absent", canonical, &why));
  EXPECT_EQ(why, "no such folder");
  EXPECT_FALSE(CanonicalFolder(base_ + "/shows/notes.txt", canonical, &why));
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(CanonicalFolder("", canonical, &why));
  EXPECT_FALSE(HasControlCharacter("/a/b c/é.qxs"));
  EXPECT_TRUE(HasControlCharacter(std::string("\0", 1)));
}

}  // namespace
}  // namespace vordic
