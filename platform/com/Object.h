// SPDX-License-Identifier: MIT
#pragma once
// Object<Derived, Interfaces...>: reference counting and QueryInterface for a
// class that implements the listed interfaces. Objects start with a count of
// one, held by the ComPtr that Make returns; the last Release deletes them.

#include <atomic>
#include <tuple>
#include <type_traits>

#include "platform/com/ComPtr.h"
#include "platform/com/Interfaces.h"

namespace com {

// Live objects of every Object<> in the process: tests read it to prove that
// every object they made is destroyed.
long LiveObjectCount() noexcept;
void NoteObjectCreated() noexcept;
void NoteObjectDestroyed() noexcept;

template <class Derived, class... Interfaces>
class Object : public Interfaces... {
 public:
  template <class... Args>
  static ComPtr<Derived> Make(Args&&... args) {
    ComPtr<Derived> out;
    out.attach(new Derived(std::forward<Args>(args)...));
    return out;
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IUnknown::iid) {
      *object = static_cast<IUnknown*>(static_cast<FirstInterface*>(this));
    } else {
      (TryInterface<Interfaces>(riid, object) || ...);
    }
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  Object() noexcept { NoteObjectCreated(); }
  virtual ~Object() { NoteObjectDestroyed(); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

 private:
  using FirstInterface = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  // Answers for I and for each base interface I derives from, so that an
  // object implementing IStream also answers ISequentialStream.
  template <class I>
  bool TryInterface(REFIID riid, void** object) {
    if (riid == I::iid) {
      *object = static_cast<I*>(this);
      return true;
    }
    return TryBases<I>(riid, object);
  }
  template <class I>
  bool TryBases(REFIID riid, void** object) {
    if constexpr (requires { typename I::Base; }) {
      if (riid == I::Base::iid) {
        *object = static_cast<typename I::Base*>(static_cast<I*>(this));
        return true;
      }
    }
    return false;
  }

  std::atomic<ULONG> refs_{1};
};

}  // namespace com
