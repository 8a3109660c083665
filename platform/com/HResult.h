// SPDX-License-Identifier: MIT
#pragma once
// HRESULT codes with their standard values, the system's text for them, and
// the one border between the two error worlds: inside C++ we throw, at every
// COM method's edge the exception becomes an HRESULT again.

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "platform/com/Types.h"

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// The values are the platform's; the casts keep them negative 32-bit numbers.
#define COM_HR(value) static_cast<HRESULT>(static_cast<std::uint32_t>(value))
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = COM_HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = COM_HR(0x80004002);
inline constexpr HRESULT E_POINTER = COM_HR(0x80004003);
inline constexpr HRESULT E_ABORT = COM_HR(0x80004004);
inline constexpr HRESULT E_FAIL = COM_HR(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = COM_HR(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = COM_HR(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = COM_HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = COM_HR(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = COM_HR(0x80010106);
inline constexpr HRESULT RPC_E_WRONG_THREAD = COM_HR(0x8001010E);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = COM_HR(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = COM_HR(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = COM_HR(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = COM_HR(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = COM_HR(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = COM_HR(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = COM_HR(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = COM_HR(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = COM_HR(0x8002000A);
inline constexpr HRESULT DISP_E_BADINDEX = COM_HR(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = COM_HR(0x8002000D);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = COM_HR(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = COM_HR(0x8002000F);
inline constexpr HRESULT STG_E_INVALIDFUNCTION = COM_HR(0x80030001);
inline constexpr HRESULT STG_E_INVALIDPOINTER = COM_HR(0x80030009);
inline constexpr HRESULT STG_E_READFAULT = COM_HR(0x8003001E);
inline constexpr HRESULT STG_E_MEDIUMFULL = COM_HR(0x80030070);
inline constexpr HRESULT OLE_E_BLANK = COM_HR(0x80040007);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = COM_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = COM_HR(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = COM_HR(0x80040154);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = COM_HR(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = COM_HR(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = COM_HR(0x80040202);
inline constexpr HRESULT CO_E_NOTINITIALIZED = COM_HR(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = COM_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = COM_HR(0x800401F9);
inline constexpr HRESULT CO_E_OBJNOTREG = COM_HR(0x800401FB);
#undef COM_HR

namespace com {

// The system's message for a code, as the platform words it, or nullptr where
// the system has none (the caller then shows the code itself).
const char* SystemErrorText(HRESULT hr) noexcept;
// SystemErrorText, or "OLE error %.8x" (the code in eight hex digits) where
// the system has no text: what an error box shows for hr.
std::string ErrorMessage(HRESULT hr);

// The exception that carries a failed HRESULT through C++ code, and the root
// of a layer's own errors: the border gives back code() for every one of
// them, so a layer that derives its root from this one has one exception
// root and one text for both worlds.
class HResultError : public std::exception {
 public:
  explicit HResultError(HRESULT hr);
  HResultError(HRESULT hr, const std::string& what);
  const char* what() const noexcept override { return text_.what(); }
  HRESULT code() const noexcept { return hr_; }

 private:
  std::runtime_error text_;  // holds the text: its copy cannot throw, as an exception's must not
  HRESULT hr_;
};

// Turns a failed HRESULT into an exception; success codes pass through.
// Error is HResultError or a layer's own type made from the code alone, so
// that every layer raises a failed code by this one path.
template <class Error = HResultError>
HRESULT ThrowIfFailed(HRESULT hr) {
  static_assert(std::is_base_of_v<HResultError, Error>, "the border must find the code");
  if (FAILED(hr)) throw Error(hr);
  return hr;
}

// The HRESULT that stands for the exception in flight. Call only from a catch.
HRESULT HResultFromCaughtException() noexcept;

// Runs body at a COM method's edge: nothing may escape a COM call, so every
// exception becomes an HRESULT (an HResultError its own code, bad_alloc
// E_OUTOFMEMORY, anything else E_FAIL).
template <class Body>
HRESULT GuardComBorder(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return HResultFromCaughtException();
  }
}

}  // namespace com
