#pragma once
// What every module's entry points do over its factory table: hand out class
// factories, answer whether it can be unloaded, and register or unregister its
// classes and filters.

#include "platform/com/handles.h"
#include "platform/com/unknown.h"
#include "platform/dshow/filter_mapper.h"

namespace vordic {

// The base address of the module this code is linked into, as its instance handle.
HINSTANCE ThisModuleInstance();

HRESULT RegisterModule(const CFactoryTemplate* table, int count);
HRESULT UnregisterModule(const CFactoryTemplate* table, int count);

}  // namespace vordic

// The only symbols a module exports.
#define VORDIC_MODULE_ENTRY_POINTS(table)                                                               \
  extern "C" __attribute__((visibility("default"))) vordic::HRESULT DllGetClassObject(                  \
      vordic::REFCLSID clsid, vordic::REFIID iid, void** out) {                                         \
    return vordic::GetClassObjectFromTable(table, static_cast<int>(std::size(table)), clsid, iid, out); \
  }                                                                                                     \
  extern "C" __attribute__((visibility("default"))) vordic::HRESULT DllCanUnloadNow() {                 \
    return vordic::CanUnloadNow();                                                                      \
  }                                                                                                     \
  extern "C" __attribute__((visibility("default"))) vordic::HRESULT DllRegisterServer() {               \
    return vordic::RegisterModule(table, static_cast<int>(std::size(table)));                           \
  }                                                                                                     \
  extern "C" __attribute__((visibility("default"))) vordic::HRESULT DllUnregisterServer() {             \
    return vordic::UnregisterModule(table, static_cast<int>(std::size(table)));                         \
  }
