// SPDX-License-Identifier: MIT
// The platform's error classes as the rest of the system meets them: caught
// by their own class, by the runtime's HRESULT type or as a std::exception,
// and turned back into their code at a COM method's edge.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/com/HResult.h"
#include "platform/vcl/SysUtils.h"

namespace vcltest {
namespace {

constexpr HRESULT kUnknownCode = static_cast<HRESULT>(0x80047777u);

struct BorderCase {
  const char* name;
  std::function<void()> raise;
  HRESULT expected;  // what the border gives back
};
void PrintTo(const BorderCase& c, std::ostream* out) { *out << c.name; }

class ErrorBorder : public testing::TestWithParam<BorderCase> {};

TEST_P(ErrorBorder, GivesBackTheCodeTheErrorCarries) {
  const BorderCase& c = GetParam();
  EXPECT_EQ(com::GuardComBorder([&]() -> HRESULT {
              c.raise();
              return S_OK;
            }),
            c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Raisers, ErrorBorder,
    testing::Values(BorderCase{"SysError", [] { throw EOleSysError(E_ACCESSDENIED); }, E_ACCESSDENIED},
                    BorderCase{"OleCheck", [] { OleCheck(E_ACCESSDENIED); }, E_ACCESSDENIED},
                    BorderCase{"OleCheckUnknownCode", [] { OleCheck(kUnknownCode); }, kUnknownCode},
                    BorderCase{"WordedSysError",
                               [] { throw EOleSysError("DLL for class not found: x.so", CO_E_DLLNOTFOUND); },
                               CO_E_DLLNOTFOUND},
                    BorderCase{"OleException", [] { throw EOleException("Board busy", DISP_E_OVERFLOW, "Fake.SR"); },
                               DISP_E_OVERFLOW},
                    // A success code raised as an error must not make the call look successful.
                    BorderCase{"SuccessCodeRaised", [] { throw EOleSysError(S_FALSE); }, E_FAIL},
                    BorderCase{"PlainException", [] { throw Exception("disk on fire"); }, E_FAIL},
                    BorderCase{"OleError", [] { throw EOleError("no code"); }, E_FAIL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OleCheckTest, PassesSuccessCodes) {
  EXPECT_NO_THROW(OleCheck(S_OK));
  EXPECT_NO_THROW(OleCheck(S_FALSE));
}

// What OleCheck raises is one object seen through every type a catch may
// name; a catch of std::exception in particular must not miss it, as the
// default handlers catch that.
TEST(OleCheckTest, RaisesOneSysErrorThatEveryCatchSees) {
  const std::string text = com::ErrorMessage(E_ACCESSDENIED);
  try {
    OleCheck(E_ACCESSDENIED);
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_EQ(e.what(), text);
    const auto* own = dynamic_cast<const Exception*>(&e);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->ClassName(), "EOleSysError");
    EXPECT_EQ(own->Message(), text);
    const auto* carrier = dynamic_cast<const com::HResultError*>(&e);
    ASSERT_NE(carrier, nullptr);
    EXPECT_EQ(carrier->code(), E_ACCESSDENIED);
    EXPECT_STREQ(carrier->what(), text.c_str());
  }
  try {
    OleCheck(kUnknownCode);
    FAIL() << "no exception";
  } catch (const com::HResultError& e) {
    EXPECT_STREQ(e.what(), "OLE error 80047777");
    const auto* sys = dynamic_cast<const EOleSysError*>(&e);
    ASSERT_NE(sys, nullptr);
    EXPECT_EQ(sys->ErrorCode(), kUnknownCode);
  }
}

TEST(OleErrorTest, AnExceptionKeepsItsClassTextAndCodeThroughACopy) {
  const EOleException original("Board busy", DISP_E_OVERFLOW, "Fake.SR");
  try {
    throw original;
  } catch (const EOleSysError& e) {
    EXPECT_STREQ(e.ClassName(), "EOleException");
    EXPECT_STREQ(e.what(), "Board busy");
    EXPECT_EQ(e.ErrorCode(), DISP_E_OVERFLOW);
    EXPECT_EQ(e.code(), DISP_E_OVERFLOW);
    const auto* ole = dynamic_cast<const EOleException*>(&e);
    ASSERT_NE(ole, nullptr);
    EXPECT_EQ(ole->Source(), "Fake.SR");
  }
}

}  // namespace
}  // namespace vcltest
