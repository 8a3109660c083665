// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "platform/com/HResult.h"

namespace {

// Checks how HRESULT codes become text, become exceptions, and turn back into codes. A table pairs
// codes with their system text, or with nullptr where there is none; a row with text must read the
// same through SystemErrorText, ErrorMessage and HResultError::what(). The later tests cross the
// border both ways: ThrowIfFailed raises a failed code as an exception, of the default type or a
// layer's own, and GuardComBorder catches exceptions and answers with a code.
struct TextCase {
  HRESULT code;
  const char* text;  // nullptr: the system has none
};

// The rows with nullptr matter as much as the others: they hold SystemErrorText to answering null
// for a code it has no text for, which is the case the number form below exists for.
const TextCase kTextCases[] = {
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {E_FAIL, "Unspecified error"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_NOTIMPL, "Not implemented"},
    {E_POINTER, "Invalid pointer"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_OUTOFMEMORY, "Not enough storage is available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CO_E_NOTINITIALIZED, "CoInitialize has not been called."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_NONAMEDARGS, "Does not support named arguments."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {STG_E_READFAULT, "A disk error occurred during a read operation."},
    {CONNECT_E_NOCONNECTION, nullptr},
    {CONNECT_E_CANNOTCONNECT, nullptr},
    {static_cast<HRESULT>(0x8004ABCDu), nullptr},
};

// The casts are needed because HRESULT is signed: a failure has its top bit set, so E_NOINTERFACE
// is a negative number, while the literal 0x80004002u is unsigned.
TEST(HResultTest, CodesKeepTheirStandardValues) {
  // A reader who knows COM compares these numbers with what other tools print.
  EXPECT_EQ(static_cast<std::uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(static_cast<std::uint32_t>(E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(static_cast<std::uint32_t>(REGDB_E_CLASSNOTREG), 0x80040154u);
  EXPECT_EQ(static_cast<std::uint32_t>(DISP_E_EXCEPTION), 0x80020009u);
  EXPECT_EQ(static_cast<std::uint32_t>(CO_E_NOTINITIALIZED), 0x800401F0u);
  EXPECT_TRUE(FAILED(E_FAIL));
  // S_FALSE is not zero, yet it is a success: success is told by the sign, not by equality with
  // S_OK.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
}

TEST(HResultTest, SystemTextAndErrorMessageForEachCode) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<std::uint32_t>(c.code));
    const char* text = com::SystemErrorText(c.code);
    if (c.text) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.text);
      EXPECT_EQ(com::ErrorMessage(c.code), c.text);
      EXPECT_STREQ(com::HResultError(c.code).what(), c.text);
    } else {
      EXPECT_EQ(text, nullptr);
    }
  }
}

TEST(HResultTest, CodesWithoutTextAreShownByNumber) {
  EXPECT_EQ(com::ErrorMessage(CONNECT_E_NOCONNECTION), "OLE error 80040200");
  EXPECT_EQ(com::ErrorMessage(static_cast<HRESULT>(0x8004ABCDu)), "OLE error 8004abcd");
  // The number is padded to eight hex digits, so 0x123 reads 00000123; the line above also fixes
  // the digits as lower case.
  EXPECT_EQ(com::ErrorMessage(static_cast<HRESULT>(0x00000123)), "OLE error 00000123");
  com::HResultError error(CONNECT_E_NOCONNECTION);
  EXPECT_STREQ(error.what(), "OLE error 80040200");
  EXPECT_EQ(error.code(), CONNECT_E_NOCONNECTION);
}

TEST(HResultTest, ThrowIfFailedPassesSuccessAndThrowsFailure) {
  // A success code is handed back unchanged, so a caller can still tell S_FALSE from S_OK after
  // the check.
  EXPECT_EQ(com::ThrowIfFailed(S_FALSE), S_FALSE);
  try {
    com::ThrowIfFailed(DISP_E_OVERFLOW);
    FAIL() << "no exception";
  } catch (const com::HResultError& e) {
    EXPECT_EQ(e.code(), DISP_E_OVERFLOW);
  }
}

// A layer's own exception for a failed code, under a layer root derived from
// HResultError, as the form layer's EOleSysError is.
struct LayerRoot : com::HResultError {
  using com::HResultError::HResultError;
};
struct LayerError : LayerRoot {
  explicit LayerError(HRESULT hr) : LayerRoot(hr) {}
};

TEST(HResultTest, ThrowIfFailedRaisesALayersOwnType) {
  EXPECT_EQ(com::ThrowIfFailed<LayerError>(S_FALSE), S_FALSE);
  try {
    com::ThrowIfFailed<LayerError>(DISP_E_OVERFLOW);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    // One std::exception inside, so this catch sees it.
    EXPECT_STREQ(e.what(), "Out of present range.");
    // The text alone would be the same for a plain HResultError; only the cast shows that the type
    // named in the template argument is what was thrown.
    const auto* layer = dynamic_cast<const LayerError*>(&e);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->code(), DISP_E_OVERFLOW);
  }
}

TEST(HResultTest, GuardTurnsEachExceptionIntoItsCode) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*thrower)();
    HRESULT expected;
  };
  const Case cases[] = {
      {"HResultError", [] { throw com::HResultError(DISP_E_BADINDEX); }, DISP_E_BADINDEX},
      {"a layer's own type", [] { throw LayerError(E_ACCESSDENIED); }, E_ACCESSDENIED},
      {"bad_alloc", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY},
      {"runtime_error", [] { throw std::runtime_error("x"); }, E_FAIL},
      {"int", [] { throw 42; }, E_FAIL},
      // A success code thrown as an error must not make the call look successful.
      {"success code", [] { throw com::HResultError(S_FALSE); }, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // S_OK is returned only if the thrower comes back, so an exception that went missing would
    // show as a mismatch with the expected failure.
    EXPECT_EQ(com::GuardComBorder([&]() -> HRESULT {
                c.thrower();
                return S_OK;
              }),
              c.expected);
  }
  // Without an exception the guard passes the result through as it is, S_FALSE included.
  EXPECT_EQ(com::GuardComBorder([] { return S_FALSE; }), S_FALSE);
}

}  // namespace
