#include "host/register_command.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "host/flag_table.h"
#include "host/options.h"
#include "platform/com/fixed_string.h"
#include "platform/registry/co_create.h"
#include "platform/registry/registry.h"
#include "resources/resource_ids.h"
#include "session/product_key.h"
#include "session/session_file.h"

namespace vordic::host {

std::string RegisterUsage() {
  return "usage: tavrin register [MODULE...] [--install-dir DIR]\n"
         "       tavrin unregister [MODULE...]";
}

namespace {

constexpr const char* kModules[] = {"vdqxs.so", "vdyuv.so", "vdrgb.so"};

// What the installer owns: the installation folder with its store, and the
// key the recent sessions go into.
bool WriteInstall(const std::string& dir) {
  HKEY key = nullptr;
  if (RegCreateKey(HKEY_LOCAL_MACHINE, kProductKey, &key) != ERROR_SUCCESS) return false;
  bool ok = RegSetValue(key, u"Install", FromUtf8(dir).c_str()) == ERROR_SUCCESS;
  // The installer's choice: pictures keep their transparency. A choice made
  // since is left as it is.
  std::uint32_t size = 0;
  if (ok && RegQueryValue(key, u"ImageAlpha", nullptr, &size) == ERROR_FILE_NOT_FOUND) {
    ok = RegSetValue(key, u"ImageAlpha", u"keep") == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  ok = ok && RegCreateKey(HKEY_LOCAL_MACHINE, kRecentSessionsKey, &key) == ERROR_SUCCESS;
  if (ok) RegCloseKey(key);
  // A first store of the defaults, so that a new filter has one to read.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::string store = (std::filesystem::path(dir) / "store.qxs").string();
  if (ok && !std::filesystem::exists(store)) {
    auto record = std::make_unique<CSessionRecord>();
    ok = WriteSessionFile(*record, store);
  }
  return ok;
}

// The help the build put beside the program goes into the installation
// folder too, so that the About page's help opens wherever it was installed.
// A missing help is a warning: the titles work without it.
void InstallHelp(const std::string& dir, const std::string& programDir) {
  namespace fs = std::filesystem;
  const std::string name = ToUtf8(kHelpFileName).substr(1);
  const fs::path from = fs::path(programDir) / ".." / "share" / "tavrin" / name;
  const fs::path to = fs::path(dir) / name;
  std::error_code ec;
  if (fs::equivalent(from, to, ec)) return;
  if (!fs::is_regular_file(from, ec)) {
    std::fprintf(stderr, "tavrin: warning: there is no help file at '%s' to put in '%s'; Launch Help File will find none\n",
                 from.lexically_normal().c_str(), dir.c_str());
    return;
  }
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    std::fprintf(stderr, "tavrin: warning: cannot copy the help file to '%s': %s\n", to.c_str(), ec.message().c_str());
  }
}

}  // namespace

const std::vector<Flag<RegisterOptions>>& RegisterFlags() {
  static const std::vector<Flag<RegisterOptions>> flags = {
      {{"--install-dir",
        "DIR",
        "registering",
        "The installation folder to record (register only): where the startup store and the help are.",
        "the folder above the program's",
        {},
        true},
       [](RegisterOptions& o, std::string_view, std::string_view v) { o.installDir = v; }},
  };
  return flags;
}

std::string ProgramDirectory() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = '\0';
  return std::filesystem::path(buf).parent_path().string();
}

int RunRegister(int argc, char** argv, bool registering) {
  std::vector<std::string> modules;
  RegisterOptions o;
  // unregister takes no flags.
  static const std::vector<Flag<RegisterOptions>> none;
  ParseFlags(registering ? RegisterFlags() : none, o, argc, argv,
             [&modules](std::string_view arg, bool) { modules.emplace_back(arg); });
  std::string& installDir = o.installDir;
  // A registry that cannot be used is reported once, before any module runs.
  HKEY root = nullptr;
  if (RegOpenKey(HKEY_LOCAL_MACHINE, u"", &root) != ERROR_SUCCESS) {
    std::fprintf(stderr, "tavrin: %s\n", RegistryError().c_str());
    return 1;
  }
  RegCloseKey(root);
  if (modules.empty()) {
    for (const char* m : kModules) modules.push_back((std::filesystem::path(ProgramDirectory()) / m).string());
  }
  int status = 0;
  for (const std::string& m : modules) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(m, ec).lexically_normal().string();
    ModuleEntryPoints entries;
    std::string why;
    if (!LoadModule(path, &entries, &why)) {
      std::fprintf(stderr, "tavrin: cannot load module '%s': %s\n", path.c_str(), why.c_str());
      status = 1;
      continue;
    }
    const HRESULT hr = registering ? entries.DllRegisterServer() : entries.DllUnregisterServer();
    if (FAILED(hr)) {
      std::fprintf(stderr, "tavrin: %s '%s' failed with 0x%08X\n", registering ? "registering" : "unregistering",
                   path.c_str(), static_cast<unsigned>(hr));
      status = 1;
      continue;
    }
    std::printf("%s %s\n", registering ? "registered" : "unregistered", path.c_str());
  }
  // Modules whose objects are all gone need not stay loaded.
  CoFreeUnusedLibraries();
  if (registering) {
    if (installDir.empty())
      installDir = (std::filesystem::path(ProgramDirectory()) / ".." / "share" / "tavrin").string();
    std::error_code ec;
    const std::string dir = std::filesystem::weakly_canonical(std::filesystem::absolute(installDir, ec), ec).string();
    if (!WriteInstall(dir)) {
      std::fprintf(stderr, "tavrin: cannot write the installation folder to the registry '%s'\n",
                   RegistryPath().c_str());
      return 1;
    }
    InstallHelp(dir, ProgramDirectory());
    std::printf("installation folder %s\n", dir.c_str());
  }
  std::printf("registry %s\n", RegistryPath().c_str());
  return status;
}

}  // namespace vordic::host
