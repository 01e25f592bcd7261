/*
 * Registers and unregisters a module's classes and filters, working from the factory table that
 * the entry points pass in. RegisterModule finds the module file's own path and writes each
 * class's CLSID keys with that path as its in-process server. It then has UpdateMapper remove and
 * re-file each filter that carries setup data. UnregisterModule runs the mapper step first and
 * then deletes each class's CLSID tree. Both stop at the first failure and return its code.
 */
#include "module/module_server.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/com/fixed_string.h"
#include "platform/registry/registry.h"

namespace vordic {
namespace {

constexpr std::uint32_t kErrorFileNotFound = 2;

HRESULT FromRegistry(LSTATUS s) { return HRESULT_FROM_WIN32(static_cast<std::uint32_t>(s)); }

// The absolute path of the module file, or empty.
std::string ModulePath() {
  Dl_info info{};
  // dladdr on a function defined in this file finds the shared object that holds it. realpath then
  // makes that name absolute, so the registered path does not depend on the working directory.
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  return realpath(info.dli_fname, resolved) ? std::string(resolved) : std::string();
}

HRESULT WriteClassKeys(const CFactoryTemplate& entry, const std::u16string& path) {
  const std::u16string key = u"CLSID\\" + GuidToString16(*entry.clsid);
  HKEY k = nullptr;
  // The class key's default value is the class name. Its InprocServer32 subkey holds the module
  // path and a ThreadingModel of Both. Each key is closed before the next is opened, so one handle
  // serves both.
  LSTATUS s = RegCreateKey(HKEY_CLASSES_ROOT, key.c_str(), &k);
  if (s != ERROR_SUCCESS) return FromRegistry(s);
  s = RegSetValue(k, nullptr, entry.name);
  RegCloseKey(k);
  if (s != ERROR_SUCCESS) return FromRegistry(s);
  s = RegCreateKey(HKEY_CLASSES_ROOT, (key + u"\\InprocServer32").c_str(), &k);
  if (s != ERROR_SUCCESS) return FromRegistry(s);
  s = RegSetValue(k, nullptr, path.c_str());
  if (s == ERROR_SUCCESS) s = RegSetValue(k, u"ThreadingModel", u"Both");
  RegCloseKey(k);
  return FromRegistry(s);
}

// Removes every filter of the table from the mapper and, when registering,
// files it again. A filter that was not on record is no failure.
HRESULT UpdateMapper(const CFactoryTemplate* table, int count, bool registering) {
  CFilterMapper mapper;
  HRESULT hr = S_OK;
  // Entries without setup data, such as property pages, are skipped. The first failing filter ends
  // the loop.
  for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
    const auto* setup = static_cast<const AMOVIESETUP_FILTER*>(table[i].setupData);
    if (!setup) continue;
    hr = mapper.UnregisterFilter(*table[i].clsid);
    // Registering also unregisters first. A filter with no record yet gives kFilterNotRegistered,
    // which is turned into success.
    if (hr == kFilterNotRegistered) hr = S_OK;
    if (SUCCEEDED(hr) && registering) hr = mapper.RegisterFilter(*setup);
  }
  return hr;
}

}  // namespace

HINSTANCE ThisModuleInstance() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ThisModuleInstance), &info)) return kNullInstance;
  return HINSTANCE{reinterpret_cast<std::uintptr_t>(info.dli_fbase)};
}

HRESULT RegisterModule(const CFactoryTemplate* table, int count) {
  const std::string path = ModulePath();
  // The length is checked in UTF-8 bytes, before conversion. An empty path, or one of kMaxPath
  // bytes or more, writes nothing and reports file-not-found.
  if (path.empty() || path.size() >= kMaxPath) return HRESULT_FROM_WIN32(kErrorFileNotFound);
  const std::u16string path16 = FromUtf8(path);
  for (int i = 0; i < count; ++i) {
    const HRESULT hr = WriteClassKeys(table[i], path16);
    if (FAILED(hr)) return hr;
  }
  return UpdateMapper(table, count, true);
}

HRESULT UnregisterModule(const CFactoryTemplate* table, int count) {
  if (ModulePath().empty()) return HRESULT_FROM_WIN32(kErrorFileNotFound);
  // The mapper is cleared before the keys go. A mapper failure skips every key deletion and is
  // returned.
  HRESULT hr = UpdateMapper(table, count, false);
  for (int i = 0; i < count && SUCCEEDED(hr); ++i) {
    const LSTATUS s = RegDeleteTree(HKEY_CLASSES_ROOT, (u"CLSID\\" + GuidToString16(*table[i].clsid)).c_str());
    // A key that is not there counts as deleted.
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) hr = FromRegistry(s);
  }
  return hr;
}

}  // namespace vordic
