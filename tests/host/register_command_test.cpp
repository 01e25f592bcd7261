/*
 * Runs tavrin's register and unregister commands against a registry file in a fresh temporary
 * folder, then reads the stored values back through the registry functions. SetUp points
 * VORDIC_REGISTRY at that file before any command runs, and TearDown clears it again. The tests
 * check where registration records the install folder and the in-process server, that the help
 * page lands in the folder given, that a value the user changed survives a second registration,
 * and which exit codes failures give.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"
#include "tests/support/shell.h"
#include "tests/support/temp_dir.h"

namespace vordic {
namespace {

using test::CommandResult;

class RegisterCommand : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VORDIC_REGISTRY", dir_.Path("registry.db").c_str(), 1); }
  void TearDown() override { unsetenv("VORDIC_REGISTRY"); }

  CommandResult Tavrin(const std::string& args) { return test::Shell(std::string(TAVRIN_BIN) + " " + args); }

  // Returns "<no key>" or "<no value>" in place of the data, so a failed assertion shows which
  // step failed. size starts as the buffer's size in bytes (1200), not its 600 characters.
  static std::u16string Value(HKEY root, const char16_t* key, const char16_t* name) {
    HKEY k = nullptr;
    if (RegOpenKey(root, key, &k) != ERROR_SUCCESS) return u"<no key>";
    char16_t buf[600] = {};
    std::uint32_t size = sizeof buf;
    const LSTATUS s = RegQueryValue(k, name, buf, &size);
    RegCloseKey(k);
    return s == ERROR_SUCCESS ? std::u16string(buf) : u"<no value>";
  }

  test::TempDir dir_;
};

TEST_F(RegisterCommand, RegistersTheModulesBesideTheProgramAndTheInstallFolder) {
  const CommandResult r = Tavrin("register --install-dir " + dir_.Path("inst"));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("vdqxs.so"), std::string::npos) << r.out;
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", u"Install"), FromUtf8(dir_.Path("inst")));
  const std::u16string server =
      Value(HKEY_CLASSES_ROOT, u"CLSID\\{1EA77DB7-4416-4211-B68C-8838565AA87D}\\InprocServer32", nullptr);
  // The last 8 characters are the module's file name. A missing key gives "<no key>", which is
  // also 8 characters long, so this comparison fails plainly instead of throwing.
  EXPECT_EQ(server.substr(server.size() - 8), u"vdyuv.so");
  // A leading slash means registration stored an absolute path.
  EXPECT_EQ(server[0], u'/');

  ASSERT_EQ(Tavrin("unregister").status, 0);
  // Unregistering removes the whole CLSID key, not just its server value.
  EXPECT_EQ(Value(HKEY_CLASSES_ROOT, u"CLSID\\{1EA77DB7-4416-4211-B68C-8838565AA87D}", nullptr), u"<no key>");
}

// The About page opens the help from the installation folder, wherever the
// installer put it.
TEST_F(RegisterCommand, TheHelpGoesIntoTheInstallFolder) {
  // A second folder in the same test shows the help follows each new --install-dir instead of
  // staying where it was first written.
  for (const std::string sub : {"inst", "inst2"}) {
    const CommandResult r = Tavrin("register --install-dir " + dir_.Path(sub));
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::uint8_t> help = test::ReadBytes(dir_.Path(sub + "/QXhelp.html"));
    const std::string text(help.begin(), help.end());
    EXPECT_NE(text.find("<html"), std::string::npos) << sub;
  }
}

TEST_F(RegisterCommand, PicturesKeepTheirAlphaByTheInstallersChoiceUntilChanged) {
  ASSERT_EQ(Tavrin("register").status, 0);
  // The first registration writes "keep"; the user then changes it to "opaque", and the second
  // registration has to leave that choice alone.
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", u"ImageAlpha"), u"keep");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", &key), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValue(key, u"ImageAlpha", u"opaque"), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(Tavrin("register").status, 0);
  EXPECT_EQ(Value(HKEY_LOCAL_MACHINE, u"Software\\Vordic\\Tavrin", u"ImageAlpha"), u"opaque");
}

TEST_F(RegisterCommand, AModuleThatCannotBeLoadedIsNamed) {
  // Three bytes cannot be loaded as a module, so registration fails with status 1 and names the
  // file. An unknown flag is a usage error and gives status 2.
  test::WriteBytes(dir_.Path("fake.so"), {1, 2, 3});
  const CommandResult r = Tavrin("register " + dir_.Path("fake.so"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find(dir_.Path("fake.so")), std::string::npos) << r.out;
  EXPECT_EQ(Tavrin("register --frobnicate").status, 2);
}

}  // namespace
}  // namespace vordic
