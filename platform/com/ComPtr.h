// SPDX-License-Identifier: MIT
#pragma once
// ComPtr<T> owns one reference to a COM interface: it Releases what it holds
// when it is reset, reassigned or destroyed.

#include <utility>

#include "platform/com/Interfaces.h"

namespace com {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference (AddRef) to p.
  explicit ComPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

  // Releases the current reference and hands out the slot for a callee that
  // returns a reference it has already AddRef'd (the out-parameter convention).
  T** put() noexcept {
    reset();
    return &p_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // Adopts a reference without AddRef / gives it up without Release.
  void attach(T* p) noexcept {
    reset();
    p_ = p;
  }
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

  // QueryInterface; an empty pointer when the object lacks U.
  template <class U>
  ComPtr<U> try_query() const noexcept {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(IidOf<U>(), out.put_void());
    return out;
  }
  // QueryInterface; throws HResultError when it fails.
  template <class U>
  ComPtr<U> query() const {
    if (!p_) throw HResultError(E_POINTER);
    ComPtr<U> out;
    ThrowIfFailed(p_->QueryInterface(IidOf<U>(), out.put_void()));
    return out;
  }

  // Hands out a new reference through an out-parameter.
  HRESULT CopyTo(T** out) const noexcept {
    if (!out) return E_POINTER;
    *out = p_;
    if (p_) p_->AddRef();
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace com
