/*
 * Looks up a class's module path in the registry under HKEY_CLASSES_ROOT, loads that module once,
 * and asks its exported DllGetClassObject for the class. Loaded modules are cached by path in one
 * process-wide map guarded by g_mutex. CoFreeUnusedLibraries walks that map and closes the modules
 * that agree to unload. CoCreateInstance goes through CoGetClassObject, so an unregistered class
 * or an unloadable module fails both with REGDB_E_CLASSNOTREG.
 */
#include "platform/com/co_create.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"

namespace vordic {
namespace {

struct LoadedModule {
  void* handle;
  ModuleEntryPoints entries;
};

std::mutex g_mutex;
// A function-local static, so the map is built on first use whatever the order of static
// initialisation.
std::map<std::string, LoadedModule>& Modules() {
  static std::map<std::string, LoadedModule> modules;
  return modules;
}

std::string ModulePathOf(REFCLSID clsid) {
  const std::u16string key = u"CLSID\\" + GuidToString16(clsid) + u"\\InprocServer32";
  HKEY k = nullptr;
  // Any failure to open or read the key gives an empty path, which CoGetClassObject treats as not
  // registered.
  if (RegOpenKey(HKEY_CLASSES_ROOT, key.c_str(), &k) != ERROR_SUCCESS) return {};
  char16_t path[kMaxPath * 4] = {};
  std::uint32_t size = sizeof path;
  const LSTATUS s = RegQueryValue(k, nullptr, path, &size);
  RegCloseKey(k);
  return s == ERROR_SUCCESS ? ToUtf8(std::u16string_view(path)) : std::string();
}

}  // namespace

bool LoadModule(const std::string& path, ModuleEntryPoints* entries, std::string* why) {
  std::lock_guard lock(g_mutex);
  auto& modules = Modules();
  // A path already loaded returns its cached entry points without calling dlopen again.
  if (auto it = modules.find(path); it != modules.end()) {
    *entries = it->second.entries;
    return true;
  }
  // Local binding keeps each module's symbols, and so its counters, its own.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = dlerror();
    return false;
  }
  ModuleEntryPoints e{};
  e.DllGetClassObject = reinterpret_cast<decltype(e.DllGetClassObject)>(dlsym(handle, "DllGetClassObject"));
  e.DllCanUnloadNow = reinterpret_cast<decltype(e.DllCanUnloadNow)>(dlsym(handle, "DllCanUnloadNow"));
  e.DllRegisterServer = reinterpret_cast<decltype(e.DllRegisterServer)>(dlsym(handle, "DllRegisterServer"));
  e.DllUnregisterServer = reinterpret_cast<decltype(e.DllUnregisterServer)>(dlsym(handle, "DllUnregisterServer"));
  // All four exports are required; a module lacking any of them is closed again and never cached.
  if (!e.DllGetClassObject || !e.DllCanUnloadNow || !e.DllRegisterServer || !e.DllUnregisterServer) {
    dlclose(handle);
    if (why) *why = "not a component module: its entry points are missing";
    return false;
  }
  modules[path] = {handle, e};
  *entries = e;
  return true;
}

HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  const std::string path = ModulePathOf(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  ModuleEntryPoints entries;
  if (!LoadModule(path, &entries)) return REGDB_E_CLASSNOTREG;
  return entries.DllGetClassObject(clsid, iid, out);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  void* p = nullptr;
  HRESULT hr = CoGetClassObject(clsid, IID_IClassFactory, &p);
  if (FAILED(hr)) return hr;
  auto* factory = static_cast<IClassFactory*>(p);
  hr = factory->CreateInstance(outer, iid, out);
  // The factory is released whatever CreateInstance returned, and its result is passed back
  // unchanged.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {
  std::lock_guard lock(g_mutex);
  auto& modules = Modules();
  for (auto it = modules.begin(); it != modules.end();) {
    if (it->second.entries.DllCanUnloadNow() == S_OK) {
      dlclose(it->second.handle);
      // erase returns the next iterator, so the walk stays valid while entries are removed.
      it = modules.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vordic
