// SPDX-License-Identifier: MIT
#include "platform/com/HResult.h"

#include <cstdio>
#include <iterator>

namespace com {

namespace {

// Gives text to HRESULT codes and turns exceptions back into codes. SystemErrorText searches a
// constant table, ErrorMessage falls back to the number when the table has no entry, and the
// one-argument HResultError constructor stores that message, so a code raised through
// ThrowIfFailed carries its text. In the other direction, GuardComBorder calls
// HResultFromCaughtException from its catch block to recover a code.
struct CodeText {
  HRESULT code;
  const char* text;
};

// The system's own wording. Codes missing here have no text on the system
// either (the connection-point codes among them), and are shown by number.
constexpr CodeText kTexts[] = {
    {S_OK, "The operation completed successfully."},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_ACCESSDENIED, "Access is denied."},
    {E_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {RPC_E_CHANGED_MODE, "Cannot change thread mode after it is set."},
    {RPC_E_WRONG_THREAD, "The application called an interface that was marshalled for a different thread."},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "Does not support named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
    {STG_E_INVALIDFUNCTION, "Unable to perform requested operation."},
    {STG_E_INVALIDPOINTER, "Invalid pointer error."},
    {STG_E_READFAULT, "A disk error occurred during a read operation."},
    {STG_E_MEDIUMFULL, "There is insufficient disk space to complete operation."},
    {OLE_E_BLANK, "Uninitialized object"},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {CO_E_DLLNOTFOUND, "DLL for class not found"},
    {CO_E_ERRORINDLL, "Error in the DLL"},
    {CO_E_OBJNOTREG, "Object is not registered"},
};

}  // namespace

// Scans the table from the top. The result points to a string literal, so it stays valid for the
// whole run and must not be freed.
const char* SystemErrorText(HRESULT hr) noexcept {
  for (const CodeText& entry : kTexts)
    if (entry.code == hr) return entry.text;
  return nullptr;
}

std::string ErrorMessage(HRESULT hr) {
  if (const char* text = SystemErrorText(hr)) return text;
  char buffer[32];
  // Ten characters of prefix, eight hex digits and the terminator take 19 of the 32 bytes.
  // CONNECT_E_NOCONNECTION, which has no table entry, comes out as "OLE error 80040200".
  std::snprintf(buffer, sizeof buffer, "OLE error %.8x", static_cast<unsigned>(hr));
  return buffer;
}

HResultError::HResultError(HRESULT hr) : HResultError(hr, ErrorMessage(hr)) {}
// hr is stored unchecked, so an error object can hold a success code; HResultFromCaughtException
// allows for that.
HResultError::HResultError(HRESULT hr, const std::string& what) : text_(what), hr_(hr) {}

HRESULT HResultFromCaughtException() noexcept {
  try {
    // Rethrows the exception in flight so that the handlers below can sort it by type. With none
    // in flight this would end the program through std::terminate.
    throw;
  } catch (const HResultError& error) {
    // A success code must not leave a failed call looking successful.
    return FAILED(error.code()) ? error.code() : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // Only the code crosses the border: the text of any other exception is dropped here.
    return E_FAIL;
  }
}

}  // namespace com
