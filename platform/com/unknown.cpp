/*
 * Implements the reference-counted object base, class factories and per-module counters. Every
 * CBaseObject raises a live-object count and factories count server locks, and CanUnloadNow
 * reports the module unloadable only when both are idle. Objects start with no references, so a
 * factory's CreateInstance takes one around the interface query and a failed query destroys the
 * object.
 */
#include "platform/com/unknown.h"

#include <cstdlib>
#include <new>

namespace vordic {

std::atomic<long> CBaseObject::objects_{0};
std::atomic<long> CClassFactory::locks_{0};

// A zero-byte request becomes one byte, since malloc(0) may return null and callers treat null as
// out of memory.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }
void CoTaskMemFree(void* p) { std::free(p); }

CBaseObject::CBaseObject(const char*) { objects_.fetch_add(1); }
CBaseObject::~CBaseObject() { objects_.fetch_sub(1); }
long CBaseObject::ObjectsActive() { return objects_.load(); }

// With no outer object the owner is the object's own Self, so GetOwner never returns null and
// delegated calls land back on the non-delegating methods.
CUnknown::CUnknown(const char* name, IUnknown* outer) : CBaseObject(name), owner_(outer) {
  self_.object = this;
  if (!owner_) owner_ = &self_;
}

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown) return GetInterface(&self_, out);
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
  const long left = refs_.fetch_sub(1) - 1;
  if (left == 0) {
    // Guards against a destructor that takes and drops a reference again.
    refs_.store(1);
    delete this;
  }
  // Clamps below zero so an extra Release reports 0 rather than wrapping to a huge unsigned count.
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT GetInterface(IUnknown* unknown, void** out) {
  if (!out) return E_POINTER;
  *out = unknown;
  unknown->AddRef();
  return S_OK;
}

CClassFactory::CClassFactory(const CFactoryTemplate* entry) : CBaseObject("class factory"), entry_(entry) {}

HRESULT CClassFactory::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) return GetInterface(this, out);
  return E_NOINTERFACE;
}

ULONG CClassFactory::AddRef() { return static_cast<ULONG>(refs_.fetch_add(1) + 1); }

ULONG CClassFactory::Release() {
  const long left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

HRESULT CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // An aggregating caller may only ask for IID_IUnknown, because it must receive the inner
  // non-delegating unknown.
  if (outer && !(iid == IID_IUnknown)) return E_NOINTERFACE;
  HRESULT hr = S_OK;
  // createInstance may return an object together with a failed code; both cases are handled below.
  CUnknown* object = entry_->createInstance(outer, &hr);
  if (!object) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  // Reference taken, interface asked for, reference dropped: a failed query
  // destroys the object.
  object->NonDelegatingAddRef();
  if (FAILED(hr)) {
    object->NonDelegatingRelease();
    return hr;
  }
  // Counts go 0, then 1 after the AddRef, 2 after a successful query, then back to 1 held by the
  // caller.
  hr = object->NonDelegatingQueryInterface(iid, out);
  object->NonDelegatingRelease();
  return hr;
}

HRESULT CClassFactory::LockServer(bool lock) {
  locks_.fetch_add(lock ? 1 : -1);
  return S_OK;
}

long CClassFactory::ServerLocks() { return locks_.load(); }

HRESULT GetClassObjectFromTable(const CFactoryTemplate* table, int count, REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory)) return E_NOINTERFACE;
  // The first matching clsid in table order wins, and each lookup makes a new factory handed out
  // with its single reference.
  for (int i = 0; i < count; ++i) {
    if (*table[i].clsid == clsid) {
      auto* factory = new (std::nothrow) CClassFactory(&table[i]);
      if (!factory) return E_OUTOFMEMORY;
      factory->AddRef();
      *out = static_cast<IClassFactory*>(factory);
      return S_OK;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
  // Live factories are CBaseObjects too, so an unreleased factory alone keeps the module loaded.
  return CClassFactory::ServerLocks() > 0 || CBaseObject::ObjectsActive() != 0 ? S_FALSE : S_OK;
}

}  // namespace vordic
