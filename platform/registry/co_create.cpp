/*
 * Resolves a class id to a component module and gets objects from it. ModulePathOf reads the
 * module path from the class key, and LoadModule opens each path once under g_mutex, keeping its
 * four entry points in the Modules() map. CoGetClassObject then calls the module's
 * DllGetClassObject, and CoCreateInstance goes through the IClassFactory it returns. Failure text
 * is kept per thread in t_lastError, which each CoGetClassObject clears first.
 * CoFreeUnusedLibraries closes every cached module whose DllCanUnloadNow returns S_OK.
 */
#include "platform/registry/co_create.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/fixed_string.h"
#include "platform/com/guid.h"
#include "platform/fs/regular_file.h"
#include "platform/registry/registry.h"

namespace vordic {
namespace {

// One cached module: the dlopen handle, closed only by CoFreeUnusedLibraries, and the entry points
// copied out to every later LoadModule of the same path.
struct LoadedModule {
  void* handle;
  ModuleEntryPoints entries;
};

std::mutex g_mutex;
// A function-local static, built on first use and guarded by g_mutex in every caller shown.
std::map<std::string, LoadedModule>& Modules() {
  static std::map<std::string, LoadedModule> modules;
  return modules;
}

// Per thread, so one thread's failure never shows up as another's reason.
thread_local std::string t_lastError;

// The module a class key names. An unreadable registry is told apart from a
// class that is not in it.
HRESULT ModulePathOf(REFCLSID clsid, std::string& path) {
  const std::u16string clsidText = GuidToString16(clsid);
  // The module path is the default value of CLSID\<id>\InprocServer32 under the classes root.
  const std::u16string key = u"CLSID\\" + clsidText + u"\\InprocServer32";
  HKEY k = nullptr;
  LSTATUS s = RegOpenKey(HKEY_CLASSES_ROOT, key.c_str(), &k);
  if (s == ERROR_SUCCESS) {
    // Zeroed, with its size passed in bytes, as RegQueryValue measures it.
    char16_t text[kMaxPath * 4] = {};
    std::uint32_t size = sizeof text;
    s = RegQueryValue(k, nullptr, text, &size);
    RegCloseKey(k);
    if (s == ERROR_SUCCESS) path = ToUtf8(std::u16string_view(text));
  }
  if (s == ERROR_SUCCESS && !path.empty()) return S_OK;
  // A missing key, or a key whose default value is empty, counts as an unregistered class; any
  // other status is a registry failure, reported with RegistryError's text.
  if (s == ERROR_FILE_NOT_FOUND || s == ERROR_SUCCESS) {
    t_lastError = "class " + ToUtf8(clsidText) + " is not registered in " + RegistryPath();
    return REGDB_E_CLASSNOTREG;
  }
  t_lastError = RegistryError();
  return REGDB_E_READREGDB;
}

// Only a module at an absolute path, in a file nobody else can change, is
// loaded: a bare or relative name would be looked up wherever the loader looks.
bool TrustedModulePath(const std::string& path, std::string* why) {
  // "m.so" and "lib/m.so" are refused here; an absolute path still has to pass fs::IsTrusted as a
  // regular file.
  if (path.empty() || path.front() != '/') {
    if (why) *why = "'" + path + "' is not an absolute path";
    return false;
  }
  return fs::IsTrusted(path, false, why);
}

}  // namespace

bool LoadModule(const std::string& path, ModuleEntryPoints* entries, std::string* why) {
  // The lock spans lookup, dlopen and insertion, so two threads asking for the same path get one
  // handle and one map entry.
  std::lock_guard lock(g_mutex);
  auto& modules = Modules();
  if (auto it = modules.find(path); it != modules.end()) {
    *entries = it->second.entries;
    return true;
  }
  if (!TrustedModulePath(path, why)) return false;
  // Local binding keeps each module's symbols, and so its counters, its own.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = dlerror();
    return false;
  }
  ModuleEntryPoints e{};
  // All four entry points are required; if any is absent the handle is closed again and nothing is
  // cached.
  e.DllGetClassObject = reinterpret_cast<decltype(e.DllGetClassObject)>(dlsym(handle, "DllGetClassObject"));
  e.DllCanUnloadNow = reinterpret_cast<decltype(e.DllCanUnloadNow)>(dlsym(handle, "DllCanUnloadNow"));
  e.DllRegisterServer = reinterpret_cast<decltype(e.DllRegisterServer)>(dlsym(handle, "DllRegisterServer"));
  e.DllUnregisterServer = reinterpret_cast<decltype(e.DllUnregisterServer)>(dlsym(handle, "DllUnregisterServer"));
  if (!e.DllGetClassObject || !e.DllCanUnloadNow || !e.DllRegisterServer || !e.DllUnregisterServer) {
    dlclose(handle);
    if (why) *why = "not a component module: its entry points are missing";
    return false;
  }
  modules[path] = {handle, e};
  *entries = e;
  return true;
}

std::string CoLastError() { return t_lastError; }

HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  t_lastError.clear();
  std::string path;
  const HRESULT hr = ModulePathOf(clsid, path);
  if (FAILED(hr)) return hr;
  ModuleEntryPoints entries;
  std::string why;
  if (!LoadModule(path, &entries, &why)) {
    t_lastError = "cannot load module " + why;
    return CO_E_DLLNOTFOUND;
  }
  // The module's answer is passed on unchanged, including its own failure codes.
  return entries.DllGetClassObject(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  void* p = nullptr;
  HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, &p);
  if (FAILED(hr)) return hr;
  auto* factory = static_cast<IClassFactory*>(p);
  // The factory is released whether CreateInstance succeeds or not, so only the created object
  // outlives this call.
  hr = factory->CreateInstance(outer, iid, out);
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  std::lock_guard lock(g_mutex);
  auto& modules = Modules();
  for (auto it = modules.begin(); it != modules.end();) {
    // Asked under g_mutex, so no LoadModule can hand out a module while it is being closed.
    if (it->second.entries.DllCanUnloadNow() == S_OK) {
      dlclose(it->second.handle);
      it = modules.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vordic
