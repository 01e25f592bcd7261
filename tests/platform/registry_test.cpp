/*
 * Runs the registry functions against a database file inside each test's own temporary folder,
 * named through VORDIC_REGISTRY. The tests cover key paths, default values, reported sizes, tree
 * deletion, non-ASCII text, concurrent writers and GUID text. Most tests create and write a key,
 * close it, reopen it by a differently spelled path and read values back through Query. The
 * two-process test forks children that run a separate writer program, then reads back everything
 * they wrote.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/com/fixed_string.h"
#include "platform/com/guid.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // The variable is set before the test body makes any registry call, so every key in the test
  // goes to this fixture's own file.
  void SetUp() override { setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1); }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }

  // The size is passed in bytes: 300 units make 600 bytes. Any status other than ERROR_SUCCESS
  // gives an empty string, so a caller that must tell a missing value from an empty one passes
  // status.
  static std::u16string Query(HKEY key, const char16_t* name, LSTATUS* status = nullptr) {
    char16_t buf[300] = {};
    std::uint32_t size = sizeof buf;
    const LSTATUS s = RegQueryValue(key, name, buf, &size);
    if (status) *status = s;
    return s == ERROR_SUCCESS ? std::u16string(buf) : std::u16string();
  }

  test::TempDir dir_;
};

TEST_F(RegistryTest, CreateSetQueryAndReopen) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, u"Install", u"/opt/vordic"), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, nullptr, u"default text"), ERROR_SUCCESS);
  RegCloseKey(key);

  // Different letter case and a trailing backslash still reach the key created above. A null name
  // on set and an empty name on query both mean the key's default value.
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"software\\VORDIC\\tavrin\\", &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, u"install"), u"/opt/vordic");
  EXPECT_EQ(Query(key, u""), u"default text");
  LSTATUS status;
  Query(key, u"Missing", &status);
  EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  // Parents are keys too; the other hive is separate.
  EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic", &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, u"Software\\Vordic", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, QueryReportsTheSizeItNeeds) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, u"CLSID\\{X}", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, u"ThreadingModel", u"Both"), ERROR_SUCCESS);
  char16_t small[2];
  std::uint32_t size = sizeof small;
  // "Both" is four UTF-16 units plus a terminator, so 5 × 2 = 10 bytes. The 4-byte buffer gets
  // ERROR_MORE_DATA with size set to what is needed, and a null buffer with size 0 just reports
  // that size.
  EXPECT_EQ(RegQueryValue(key, u"ThreadingModel", small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 10u);
  size = 0;
  EXPECT_EQ(RegQueryValue(key, u"ThreadingModel", nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 10u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, DeleteTreeTakesSubkeysAndValuesButNotNeighbours) {
  HKEY key = nullptr;
  // "{A}x" shares a text prefix with "{A}", so the delete must match whole path segments; "{B}" is
  // a plain neighbour.
  for (const char16_t* path : {u"CLSID\\{A}\\InprocServer32", u"CLSID\\{A}x", u"CLSID\\{B}"}) {
    ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, path, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValue(key, nullptr, path), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Deleting by "{a}" also shows that the match ignores case.
  ASSERT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"CLSID\\{a}"), ERROR_SUCCESS);
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, u"CLSID\\{A}", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, u"CLSID\\{A}\\InprocServer32", &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegOpenKey(HKEY_CLASSES_ROOT, u"CLSID\\{A}x", &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, nullptr), u"CLSID\\{A}x");
  RegCloseKey(key);
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u"CLSID\\{A}"), ERROR_FILE_NOT_FOUND);
  // An empty subkey would name the hive itself, and that is refused.
  EXPECT_EQ(RegDeleteTree(HKEY_CLASSES_ROOT, u""), ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, ValuesSurviveTheProcessAndKeepUnicode) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ünïcode", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, u"0", u"/séssions/日本.qxs"), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Software\\Ünïcode", &key), ERROR_SUCCESS);
  EXPECT_EQ(Query(key, u"0"), u"/séssions/日本.qxs");
  EXPECT_EQ(RegDeleteValue(key, u"0"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, u"0"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kCount = 150;
  pid_t children[2];
  for (int c = 0; c < 2; ++c) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      const std::string prefix = c == 0 ? "first" : "second";
      // Each child writes kCount values named by its prefix plus an index.
      execl(REGISTRY_WRITER, REGISTRY_WRITER, prefix.c_str(), std::to_string(kCount).c_str(), nullptr);
      // Reached only if exec fails; _exit ends the child without running exit handlers copied from
      // the test process.
      _exit(127);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Software\\Test\\Shared", &key), ERROR_SUCCESS);
  // With both children finished, all 2 × 150 = 300 values must be present, each holding its own
  // name.
  for (const char* prefix : {"first", "second"}) {
    for (int i = 0; i < kCount; ++i) {
      const std::u16string name = FromUtf8(prefix + std::to_string(i));
      EXPECT_EQ(Query(key, name.c_str()), name);
    }
  }
  RegCloseKey(key);
}

TEST(Guids, BracedTextBothWays) {
  // Formatting gives uppercase hex digits, while parsing also accepts lowercase.
  constexpr GUID overlay = MakeGuid("{B916C550-725A-415F-895F-76D94C85DAF1}");
  EXPECT_EQ(GuidToString(overlay), "{B916C550-725A-415F-895F-76D94C85DAF1}");
  EXPECT_EQ(GuidFromString("{b916c550-725a-415f-895f-76d94c85daf1}"), overlay);
  // The rejected texts are an empty string, missing braces, one digit short, a plus as separator
  // and a non-hex digit.
  for (const char* bad : {"", "B916C550-725A-415F-895F-76D94C85DAF1", "{B916C550-725A-415F-895F-76D94C85DAF}",
                          "{B916C550+725A-415F-895F-76D94C85DAF1}", "{G916C550-725A-415F-895F-76D94C85DAF1}"}) {
    EXPECT_FALSE(GuidFromString(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vordic
