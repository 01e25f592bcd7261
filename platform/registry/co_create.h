#pragma once
// Creating objects by class id: the class key in the registry names the module
// ("InprocServer32"), which is loaded once and asked for its class factory.

#include <string>

#include "platform/com/unknown.h"

namespace vordic {

// The entry points every module exports.
struct ModuleEntryPoints {
  HRESULT (*DllGetClassObject)(REFCLSID, REFIID, void**);
  HRESULT (*DllCanUnloadNow)();
  HRESULT (*DllRegisterServer)();
  HRESULT (*DllUnregisterServer)();
};

// Loads (or finds already loaded) the module at path. False with a reason when
// it cannot be loaded or lacks an entry point.
bool LoadModule(const std::string& path, ModuleEntryPoints* entries, std::string* why = nullptr);

// REGDB_E_CLASSNOTREG when the class has no module in the registry,
// REGDB_E_READREGDB when the registry cannot be read, CO_E_DLLNOTFOUND when
// the module it names cannot be loaded or is not trusted.
HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** out);
// Why the last CoGetClassObject or CoCreateInstance of this thread failed,
// for people; empty after a success.
std::string CoLastError();
// Unloads the modules whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

}  // namespace vordic
