#pragma once
// The component object model the modules are written against: IUnknown, the
// non-delegating unknown with aggregation, live-object counting per module,
// task memory and class factories.

#include <atomic>
#include <cstddef>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace vordic {

inline constexpr IID IID_IUnknown = MakeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersist = MakeGuid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistStream = MakeGuid("{00000109-0000-0000-C000-000000000046}");

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* out) = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(bool lock) = 0;
};

void* CoTaskMemAlloc(std::size_t bytes);
void CoTaskMemFree(void* p);

// Counts the live objects of the module it is linked into: each module links
// its own copy of this library, and its symbols stay inside the module.
class CBaseObject {
 public:
  explicit CBaseObject(const char* name);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static long ObjectsActive();

 private:
  static std::atomic<long> objects_;
};

// An object with a reference count and the non-delegating unknown. When it is
// aggregated, its interfaces' IUnknown methods go to the outer object.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(const char* name, IUnknown* outer);
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;
  IUnknown* GetOwner() const { return owner_; }

 private:
  // Exposes the non-delegating unknown as an IUnknown for the owner pointer.
  struct Self : IUnknown {
    CUnknown* object;
    HRESULT QueryInterface(REFIID iid, void** out) override { return object->NonDelegatingQueryInterface(iid, out); }
    ULONG AddRef() override { return object->NonDelegatingAddRef(); }
    ULONG Release() override { return object->NonDelegatingRelease(); }
  };
  Self self_;
  IUnknown* owner_;
  std::atomic<long> refs_{0};
};

// Hands out an interface pointer with a reference taken.
HRESULT GetInterface(IUnknown* unknown, void** out);

// Declares the IUnknown methods of a class whose interfaces delegate to its owner.
#define VORDIC_DECLARE_IUNKNOWN                                                                            \
  HRESULT QueryInterface(REFIID iid, void** out) override { return GetOwner()->QueryInterface(iid, out); } \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                                                 \
  ULONG Release() override { return GetOwner()->Release(); }

// One creatable class of a module.
struct CFactoryTemplate {
  const char16_t* name;
  const CLSID* clsid;
  CUnknown* (*createInstance)(IUnknown* outer, HRESULT* result);
  void (*initRoutine)(bool loading);
  const void* setupData;
};

// The class factory of one template entry; counts server locks in the module.
class CClassFactory : public IClassFactory, public CBaseObject {
 public:
  explicit CClassFactory(const CFactoryTemplate* entry);
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
  HRESULT LockServer(bool lock) override;
  static long ServerLocks();

 private:
  const CFactoryTemplate* entry_;
  std::atomic<long> refs_{0};
  static std::atomic<long> locks_;
};

// The standard entry-point work over a module's factory table.
HRESULT GetClassObjectFromTable(const CFactoryTemplate* table, int count, REFCLSID clsid, REFIID iid, void** out);
HRESULT CanUnloadNow();

}  // namespace vordic
