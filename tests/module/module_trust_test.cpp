// Only modules the user or root installed are ever loaded: the registry's
// path must be absolute and name a file no one else can change.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com/fixed_string.h"
#include "platform/com/guid.h"
#include "platform/registry/co_create.h"
#include "platform/registry/registry.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

// The class looked up in every case; the trusted test gets it registered by the module itself.
constexpr CLSID kYuvConverter = MakeGuid("{1EA77DB7-4416-4211-B68C-8838565AA87D}");

// Each case names the test, builds the module path that the hand-written registry entry will point
// at, and gives the text that both CoLastError and LoadModule's reason must contain.
struct ModuleCase {
  const char* name;
  // Makes the module file in dir and returns the path the registry names.
  std::string (*place)(const test::TempDir& dir);
  const char* reason;
};

// The copy is made from the built module VDYUV, and chmod then sets the exact permission bits the
// case checks.
std::string CopyOfModule(const test::TempDir& dir, const char* name, mode_t mode) {
  const std::string path = dir.Path(name);
  std::filesystem::copy_file(VDYUV, path);
  chmod(path.c_str(), mode);
  return path;
}

class UntrustedModules : public ::testing::TestWithParam<ModuleCase> {
 protected:
  // Each test gets its own registry file inside its temp dir, and TearDown unsets the variable so
  // later tests do not inherit it.
  void SetUp() override { setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1); }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }
  test::TempDir dir_;
};

TEST_P(UntrustedModules, AreNeverLoaded) {
  const ModuleCase& c = GetParam();
  // Only root can hand a file to another owner, so this case is skipped for other users.
  if (std::string(c.name) == "OtherUsersFile" && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  const std::string path = c.place(dir_);
  // A class key written by hand, as anyone who could edit the registry might.
  HKEY key = nullptr;
  const std::u16string keyPath = u"CLSID\\" + GuidToString16(kYuvConverter) + u"\\InprocServer32";
  ASSERT_EQ(RegCreateKey(HKEY_CLASSES_ROOT, keyPath.c_str(), &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, nullptr, FromUtf8(path).c_str()), ERROR_SUCCESS);
  RegCloseKey(key);

  void* p = nullptr;
  // Lookup through the registry must fail as a missing module, leaving p null, and the error names
  // the same trust reason as the direct LoadModule call below.
  EXPECT_EQ(CoCreateInstance(kYuvConverter, nullptr, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(CoLastError().find(c.reason), std::string::npos) << CoLastError();

  ModuleEntryPoints entries{};
  std::string why;
  // Calling LoadModule directly checks that the refusal also applies when the registry is not
  // involved.
  EXPECT_FALSE(LoadModule(path, &entries, &why));
  EXPECT_NE(why.find(c.reason), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UntrustedModules,
    ::testing::Values(
        // Bare and relative names would be looked up along the loader's paths.
        ModuleCase{"BareName", [](const test::TempDir&) { return std::string("vdyuv.so"); }, "not an absolute path"},
        ModuleCase{"RelativeName", [](const test::TempDir&) { return std::string("./vdyuv.so"); },
                   "not an absolute path"},
        ModuleCase{"GroupWritable", [](const test::TempDir& d) { return CopyOfModule(d, "g.so", 0775); },
                   "can be changed by other users"},
        ModuleCase{"WorldWritable", [](const test::TempDir& d) { return CopyOfModule(d, "w.so", 0757); },
                   "can be changed by other users"},
        ModuleCase{"OtherUsersFile",
                   [](const test::TempDir& d) {
                     const std::string p = CopyOfModule(d, "o.so", 0755);
                     // Gives the copy a different owner and group, so it belongs to neither the
                     // user nor root even though its mode is 0755.
                     chown(p.c_str(), 65534, 65534);
                     return p;
                   },
                   "belongs to another user"},
        ModuleCase{"Folder",
                   [](const test::TempDir& d) {
                     // A directory with a module-like name, which is not a regular file.
                     std::filesystem::create_directory(d.Path("dir.so"));
                     return d.Path("dir.so");
                   },
                   "not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrustedModules, AnInstalledModuleLoadsAndAnUnknownClassSaysWhere) {
  test::TempDir dir;
  setenv("VORDIC_REGISTRY", dir.Path("registry.db").c_str(), 1);
  ModuleEntryPoints entries{};
  std::string why;
  // The built module is loaded directly, and its DllRegisterServer writes its class into the temp
  // registry so that CoCreateInstance can find it.
  ASSERT_TRUE(LoadModule(VDYUV, &entries, &why)) << why;
  ASSERT_EQ(entries.DllRegisterServer(), S_OK);
  void* p = nullptr;
  ASSERT_EQ(CoCreateInstance(kYuvConverter, nullptr, IID_IUnknown, &p), S_OK) << CoLastError();
  static_cast<IUnknown*>(p)->Release();
  // A successful creation leaves no error text behind.
  EXPECT_EQ(CoLastError(), "");

  constexpr CLSID kNobody = MakeGuid("{00000000-1111-2222-3333-444444444444}");
  // A class that is not in the registry is reported as unregistered, and the message names the
  // registry file that was searched.
  EXPECT_EQ(CoCreateInstance(kNobody, nullptr, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_NE(CoLastError().find("is not registered in " + dir.Path("registry.db")), std::string::npos) << CoLastError();
  // Unused modules are released before the registry variable goes away.
  CoFreeUnusedLibraries();
  unsetenv("VORDIC_REGISTRY");
}

TEST(TrustedModules, AnUnreadableRegistryIsNotCalledUnregistered) {
  test::TempDir dir;
  const std::string path = dir.Path("registry.db");
  // A file of 4096 'x' bytes is not a readable registry, so the lookup must report it as damaged
  // (REGDB_E_READREGDB) rather than as a missing class.
  test::WriteBytes(path, std::vector<std::uint8_t>(4096, 'x'));
  setenv("VORDIC_REGISTRY", path.c_str(), 1);
  void* p = nullptr;
  EXPECT_EQ(CoCreateInstance(kYuvConverter, nullptr, IID_IUnknown, &p), REGDB_E_READREGDB);
  EXPECT_NE(CoLastError().find("damaged"), std::string::npos) << CoLastError();
  unsetenv("VORDIC_REGISTRY");
}

}  // namespace
}  // namespace vordic
