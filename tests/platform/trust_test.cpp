// What the registry and the file checks trust: files and folders of root or
// the user that nobody else can change; and how an unusable registry is told
// apart from an empty one.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/regular_file.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The current value is saved before it is changed, so the destructor can put it back. Several
  // ScopedEnv objects on one name, as in the untrusted-file test, are undone in reverse order and
  // leave the original value.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass string
  // literals.
  const char* name_;
  // This is empty when the variable was unset at construction, which makes the destructor unset
  // it.
  std::optional<std::string> old_;
};

// Describes one file or folder case. mode goes to chmod, otherOwner hands the path to uid 65534,
// and reason is text the explanation must contain.
struct TrustCase {
  const char* name;
  bool folder;
  mode_t mode;
  bool otherOwner;
  const char* reason;  // null: trusted
};

class TrustCases : public ::testing::TestWithParam<TrustCase> {};

TEST_P(TrustCases, OwnerAndModeDecide) {
  const TrustCase& c = GetParam();
  // Giving a file to another user needs root, so those cases are skipped otherwise.
  if (c.otherOwner && geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  test::TempDir dir;
  const std::string path = dir.Path("thing");
  if (c.folder)
    std::filesystem::create_directory(path);
  else
    test::WriteBytes(path, {1});
  ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  if (c.otherOwner) {
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  }
  std::string why;
  // IsTrusted must succeed exactly when no reason is expected. On refusal, the explanation must
  // name both the reason and the path.
  EXPECT_EQ(fs::IsTrusted(path, c.folder, &why), c.reason == nullptr) << why;
  if (c.reason) {
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_NE(why.find(path), std::string::npos) << why;
  }
}

// The user's own files and folders pass when only they can write them. A group- or world-writable
// bit, a shared sticky folder or another owner fails, and the message gives the mode in octal, as
// in mode 0664.
INSTANTIATE_TEST_SUITE_P(Files, TrustCases,
                         ::testing::Values(TrustCase{"PrivateFile", false, 0600, false, nullptr},
                                           TrustCase{"ReadableFile", false, 0644, false, nullptr},
                                           TrustCase{"GroupWritableFile", false, 0664, false, "mode 0664"},
                                           TrustCase{"WorldWritableFile", false, 0646, false, "mode 0646"},
                                           TrustCase{"OtherUsersFile", false, 0644, true, "another user (uid 65534)"},
                                           TrustCase{"Folder", true, 0755, false, nullptr},
                                           TrustCase{"SharedFolder", true, 01777, false, "mode 1777"},
                                           TrustCase{"OtherUsersFolder", true, 0755, true, "another user"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Trust, WrongKindAndMissingPaths) {
  test::TempDir dir;
  test::WriteBytes(dir.Path("f"), {1});
  std::filesystem::create_directory(dir.Path("d"));
  std::string why;
  // Asking for the wrong kind fails with a message of its own, and a missing path reports the
  // system's error text.
  EXPECT_FALSE(fs::IsTrusted(dir.Path("f"), true, &why));
  EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
  EXPECT_FALSE(fs::IsTrusted(dir.Path("d"), false, &why));
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  EXPECT_FALSE(fs::IsTrusted(dir.Path("missing"), false, &why));
  EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}

class RegistryTrust : public ::testing::Test {
 protected:
  // Opening any key makes the registry open its file.
  static LSTATUS Touch() {
    // The key is closed only on success, so a failing call leaves nothing to release.
    HKEY key = nullptr;
    const LSTATUS s = RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic", &key);
    if (s == ERROR_SUCCESS) RegCloseKey(key);
    return s;
  }
  test::TempDir dir_;
};

TEST_F(RegistryTrust, NoPlaceWithoutTheVariablesAndNoTmpFallback) {
  ScopedEnv a("VORDIC_REGISTRY", nullptr), b("XDG_STATE_HOME", nullptr), c("HOME", nullptr);
  std::string why;
  // With all three variables unset there is no path at all, and the explanation names them; no
  // temporary folder is used instead.
  EXPECT_EQ(RegistryPath(&why), "");
  EXPECT_NE(why.find("VORDIC_REGISTRY, XDG_STATE_HOME or HOME"), std::string::npos) << why;
  EXPECT_EQ(Touch(), ERROR_ACCESS_DENIED);
  EXPECT_NE(RegistryError().find("no place for the registry"), std::string::npos) << RegistryError();
}

TEST_F(RegistryTrust, StateFolderComesFromTheVariables) {
  ScopedEnv a("VORDIC_REGISTRY", nullptr), b("XDG_STATE_HOME", nullptr), c("HOME", "/home/someone");
  // HOME alone gives HOME/.local/state/vordic/registry.db. Once XDG_STATE_HOME is set it takes
  // HOME's place, giving /state/vordic/registry.db.
  EXPECT_EQ(RegistryPath(), "/home/someone/.local/state/vordic/registry.db");
  ScopedEnv d("XDG_STATE_HOME", "/state");
  EXPECT_EQ(RegistryPath(), "/state/vordic/registry.db");
}

TEST_F(RegistryTrust, UntrustedFileOrFolderIsRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::string path;
    std::string chmodPath;
    mode_t mode;
    const char* reason;
  };
  std::filesystem::create_directory(dir_.Path("shared"));
  const Case cases[] = {
      {"writable file", dir_.Path("open.db"), dir_.Path("open.db"), 0666, "can be changed by other users"},
      {"shared folder", dir_.Path("shared/registry.db"), dir_.Path("shared"), 0777, "can be changed by other users"},
  };
  for (const Case& c : cases) {
    ScopedEnv env("VORDIC_REGISTRY", c.path.c_str());
    // The first open creates the file, which is then trusted; only the chmod that follows makes
    // the file or its folder untrusted.
    ASSERT_EQ(Touch(), ERROR_SUCCESS) << c.what;  // created by us: trusted
    ASSERT_EQ(chmod(c.chmodPath.c_str(), c.mode), 0);
    // Opening a different file in between means the next Touch has to open c.path again, after its
    // mode has changed.
    ScopedEnv other("VORDIC_REGISTRY", dir_.Path("elsewhere.db").c_str());
    ASSERT_EQ(Touch(), ERROR_SUCCESS);
    ScopedEnv back("VORDIC_REGISTRY", c.path.c_str());
    EXPECT_EQ(Touch(), ERROR_ACCESS_DENIED) << c.what;
    EXPECT_NE(RegistryError().find(c.reason), std::string::npos) << c.what << ": " << RegistryError();
    EXPECT_NE(RegistryError().find("not trusted"), std::string::npos) << RegistryError();
  }
}

TEST_F(RegistryTrust, MissingFolderIsCreatedForTheUserAlone) {
  const std::string path = dir_.Path("new/state/registry.db");
  ScopedEnv env("VORDIC_REGISTRY", path.c_str());
  ASSERT_EQ(Touch(), ERROR_SUCCESS) << RegistryError();
  struct stat st {};
  ASSERT_EQ(stat(dir_.Path("new/state").c_str(), &st), 0);
  // Only the innermost missing folder is checked here: it is made with mode 0700, so only its
  // owner has access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryTrust, DamagedRegistrySaysSo) {
  const std::string path = dir_.Path("damaged.db");
  std::string junk(4096, 'x');
  // 4096 bytes of 'x' are not a database, so opening fails and the message names the path.
  test::WriteBytes(path, std::vector<std::uint8_t>(junk.begin(), junk.end()));
  ScopedEnv env("VORDIC_REGISTRY", path.c_str());
  EXPECT_EQ(Touch(), ERROR_ACCESS_DENIED);
  EXPECT_NE(RegistryError().find("is damaged or not a registry"), std::string::npos) << RegistryError();
  EXPECT_NE(RegistryError().find(path), std::string::npos);
}

TEST_F(RegistryTrust, LockedRegistrySaysSoWithinSeconds) {
  const std::string path = dir_.Path("locked.db");
  // Another program holding the file in exclusive mode, without a write-ahead log.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  // Exclusive locking mode with an open exclusive transaction keeps the lock held. Touch must
  // therefore give up and say so in under 8 seconds, rather than wait for the lock.
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t(x); BEGIN EXCLUSIVE;", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  ScopedEnv env("VORDIC_REGISTRY", path.c_str());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(Touch(), ERROR_ACCESS_DENIED);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_LT(waited, 8.0);
  EXPECT_NE(RegistryError().find("is locked by another program"), std::string::npos) << RegistryError();
  // Ending the transaction and closing the connection release the lock before the temporary folder
  // goes away.
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
}

}  // namespace
}  // namespace vordic
