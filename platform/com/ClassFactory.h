// SPDX-License-Identifier: MIT
#pragma once
// For authors of in-process server modules: a class factory for one class,
// and the module's own count of live objects and locks that its
// DllCanUnloadNow answers from.
//
//   extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
//     if (clsid != MyClsid) return CLASS_E_CLASSNOTAVAILABLE;
//     return com::ServeClassObject<MyObject>(riid, object);
//   }
//   extern "C" HRESULT DllCanUnloadNow() { return com::ModuleCanUnloadNow(); }
//
// Each object class holds a com::ModuleReference member, so the module
// stays loaded while any of its objects lives.

#include <atomic>

#include "platform/com/Object.h"

namespace com {

// Hidden, so that every shared object that includes this header has its own
// counts, shared by all of its source files and by nobody else.
[[gnu::visibility("hidden")]] inline std::atomic<long>& ModuleCount() noexcept {
  static std::atomic<long> count{0};
  return count;
}
// Locks taken with IClassFactory::LockServer; they outlive the factory.
[[gnu::visibility("hidden")]] inline std::atomic<long>& ModuleLocks() noexcept {
  static std::atomic<long> locks{0};
  return locks;
}

// Counts as one use of the module for as long as it lives.
class ModuleReference {
 public:
  ModuleReference() noexcept { ++ModuleCount(); }
  ModuleReference(const ModuleReference&) noexcept { ++ModuleCount(); }
  ModuleReference& operator=(const ModuleReference&) noexcept = default;
  ~ModuleReference() { --ModuleCount(); }
};

// S_OK when no object of the module lives and no client holds a lock on it.
inline HRESULT ModuleCanUnloadNow() noexcept {
  return ModuleCount().load() == 0 && ModuleLocks().load() == 0 ? S_OK : S_FALSE;
}

// Makes T with T::Make() (a ComPtr<T>); refuses aggregation.
template <class T>
class ClassFactory final : public Object<ClassFactory<T>, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return GuardComBorder([&] {
      auto instance = T::Make();
      return instance->QueryInterface(riid, object);
    });
  }

  HRESULT LockServer(BOOL lock) override {
    std::atomic<long>& locks = ModuleLocks();
    if (lock) {
      ++locks;
      return S_OK;
    }
    long held = locks.load();
    do {
      if (held == 0) return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(held, held - 1));
    return S_OK;
  }

 private:
  ModuleReference module_;
};

// What DllGetClassObject answers for a class whose objects T makes.
template <class T>
HRESULT ServeClassObject(REFIID riid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  return GuardComBorder([&] { return ClassFactory<T>::Make()->QueryInterface(riid, object); });
}

}  // namespace com
