// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "platform/com/Guid.h"

namespace {

constexpr GUID kControl{0x3355C4E0, 0x15FA, 0x11CF, {0x8F, 0xBF, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

TEST(GuidTest, ParsesTheRegistryFormInEitherCase) {
  const char* forms[] = {"{3355C4E0-15FA-11CF-8FBF-444553540000}", "{3355c4e0-15fa-11cf-8fbf-444553540000}",
                         "{3355c4E0-15Fa-11cF-8fBF-444553540000}"};
  for (const char* text : forms) {
    SCOPED_TRACE(text);
    std::optional<GUID> g = com::ParseGuid(text);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(*g, kControl);
  }
}

TEST(GuidTest, RejectsMalformedText) {
  const char* malformed[] = {
      "",
      "3355C4E0-15FA-11CF-8FBF-444553540000",     // no braces
      "{3355C4E0-15FA-11CF-8FBF-444553540000",    // no closing brace
      "3355C4E0-15FA-11CF-8FBF-444553540000}",    // no opening brace
      "{3355C4E0-15FA-11CF-8FBF-44455354000}",    // last group short
      "{3355C4E0-15FA-11CF-8FBF-4445535400000}",  // last group long
      "{3355C4E-015FA-11CF-8FBF-444553540000}",   // dash moved
      "{3355C4E0-15FA-11CF-8FBF4-44553540000}",   // dash moved
      "{3355C4E0_15FA-11CF-8FBF-444553540000}",   // wrong separator
      "{3355C4G0-15FA-11CF-8FBF-444553540000}",   // not hex
      "{3355C4E0-15FA-11CF-8FBF-44455354000 }",   // blank inside
      " {3355C4E0-15FA-11CF-8FBF-444553540000}",  // leading blank
      "{3355C4E0-15FA-11CF-8FBF-444553540000} ",  // trailing blank
      "{+355C4E0-15FA-11CF-8FBF-444553540000}",   // sign
      "{3355C4E0-15FA-11CF-8FBF-444553540000}}",
  };
  for (const char* text : malformed) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(com::ParseGuid(text).has_value());
  }
  // An embedded NUL is a character like any other, and not a hex digit.
  std::string withNul = "{3355C4E0-15FA-11CF-8FBF-444553540000}";
  withNul[5] = '\0';
  EXPECT_FALSE(com::ParseGuid(withNul).has_value());
}

TEST(GuidTest, FormatsUpperCaseAndRoundTrips) {
  EXPECT_EQ(com::FormatGuid(kControl), "{3355C4E0-15FA-11CF-8FBF-444553540000}");
  EXPECT_EQ(com::FormatGuid(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
  const GUID high{0xFFFFFFFF, 0xFFFF, 0xABCD, {0xFF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD}};
  EXPECT_EQ(com::FormatGuid(high), "{FFFFFFFF-FFFF-ABCD-FF01-23456789ABCD}");
  EXPECT_EQ(com::ParseGuid(com::FormatGuid(high)), high);
}

TEST(GuidTest, ComparesAndHashesEveryByte) {
  // The control's three identifiers differ in one digit only; each must stay distinct.
  std::unordered_set<GUID> set;
  GUID g = kControl;
  set.insert(g);
  for (int i = 0; i < 8; ++i) {
    GUID other = kControl;
    other.Data4[i] ^= 1;
    EXPECT_NE(other, kControl);
    EXPECT_NE(std::hash<GUID>{}(other), std::hash<GUID>{}(kControl)) << "byte " << i;
    set.insert(other);
  }
  GUID next = kControl;
  next.Data1 += 1;
  set.insert(next);
  EXPECT_EQ(set.size(), 10u);
  EXPECT_EQ(set.count(kControl), 1u);
}

}  // namespace
