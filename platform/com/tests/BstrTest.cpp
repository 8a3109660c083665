// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/Bstr.h"

namespace {

// Checks the BSTR allocation functions and the com helpers that view, build and convert such
// strings. The tests go from allocation and the length prefix to UTF-16 and UTF-8 conversion, and
// end with a round trip through an owning com::unique_bstr. Strings that come straight from the
// Sys functions have no owner, so the tests free them by hand. A null BSTR reads as the empty
// text: length 0, empty view, empty UTF-8, and MakeBstr of an empty text gives null in return.
TEST(BstrTest, NullIsTheEmptyText) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_TRUE(com::View(nullptr).empty());
  EXPECT_EQ(com::ToUtf8(static_cast<BSTR>(nullptr)), "");
  SysFreeString(nullptr);
  EXPECT_EQ(com::MakeBstr(u"").get(), nullptr);
}

TEST(BstrTest, LengthPrefixCountsBytesAndTextIsTerminated) {
  struct Case {
    const char* name;
    std::u16string text;
  };
  const Case cases[] = {
      {"empty", u""},
      {"plain", u"Board initialized OK"},
      {"embedded NUL", std::u16string(u"a\0b\0", 4)},
      {"surrogate pair", u"\U0001F600x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The length is passed explicitly, so a NUL inside the text is copied like any other unit. The
    // embedded NUL case has 4 units: its prefix must be 8 and its terminator stands at b[4].
    BSTR b = SysAllocStringLen(c.text.data(), static_cast<UINT>(c.text.size()));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), c.text.size());
    std::uint32_t prefix;
    // The byte count lies in the four bytes before the pointer; memcpy reads it without an
    // aliasing cast to an integer pointer.
    std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
    EXPECT_EQ(prefix, c.text.size() * 2);
    EXPECT_EQ(b[c.text.size()], u'\0');
    EXPECT_EQ(com::View(b), c.text);
    SysFreeString(b);
  }
}

TEST(BstrTest, AllocWithoutTextIsZeroFilled) {
  BSTR b = SysAllocStringLen(nullptr, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 5u);
  // Index 5 is included on purpose: it is the terminator behind the five zeroed units.
  for (int i = 0; i <= 5; ++i) EXPECT_EQ(b[i], u'\0');
  SysFreeString(b);
}

TEST(BstrTest, AllocStringStopsAtTheFirstNul) {
  const char16_t text[] = u"ab\0cd";
  BSTR b = SysAllocString(text);
  EXPECT_EQ(SysStringLen(b), 2u);
  SysFreeString(b);
  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);  // an empty text, not a null one
  EXPECT_EQ(SysStringLen(empty), 0u);
  SysFreeString(empty);
}

TEST(BstrTest, RefusesLengthsWhoseByteCountOverflows) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  // Doubled, 0x80000000 units make 2^32 bytes, which wraps to 0 in a 32-bit count; an unchecked
  // allocation would be far too small for its stated length.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(BstrTest, Utf16ToUtf8) {
  struct Case {
    const char* name;
    std::u16string from;
    std::string to;
  };
  // A surrogate without its partner becomes U+FFFD (EF BF BD), and the unit after it is looked at
  // afresh. In "two highs" the first D800 is replaced, while the second pairs with DC00 to give
  // U+10000, F0 90 80 80.
  const Case cases[] = {
      {"ascii", u"AI task started...", "AI task started..."},
      {"two bytes", u"\u00e9", "\xC3\xA9"},
      {"three bytes", u"\u20ac", "\xE2\x82\xAC"},
      {"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"embedded NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
      {"lone high", std::u16string{char16_t{0xD800}, u'x'}, "\xEF\xBF\xBDx"},
      {"lone low", std::u16string{u'x', char16_t{0xDC00}}, "x\xEF\xBF\xBD"},
      {"high at end", std::u16string{u'x', char16_t{0xDBFF}}, "x\xEF\xBF\xBD"},
      {"two highs", std::u16string{char16_t{0xD800}, char16_t{0xD800}, char16_t{0xDC00}},
       "\xEF\xBF\xBD\xF0\x90\x80\x80"},
      {"reversed pair", std::u16string{char16_t{0xDC00}, char16_t{0xD800}}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(com::ToUtf8(c.from), c.to);
  }
}

TEST(BstrTest, Utf8ToUtf16) {
  struct Case {
    const char* name;
    std::string from;
    std::u16string to;
  };
  const std::u16string bad(1, char16_t{0xFFFD});
  // A sequence cut short yields one U+FFFD for the valid part read so far: E2 82 gives one. Where
  // the second byte cannot follow the lead, the lead and the bytes after it are replaced one by
  // one, so E0 80 AF gives three and F4 90 80 80 gives four.
  const Case cases[] = {
      {"ascii", "Read DI Chan 0", u"Read DI Chan 0"},
      {"two bytes", "\xC3\xA9", u"\u00e9"},
      {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"stray continuation", "a\x80z", u"a" + bad + u"z"},
      {"truncated at end", "a\xE2\x82", u"a" + bad},
      {"truncated before ascii", "\xE2\x82z", bad + u"z"},
      {"overlong slash", "\xC0\xAF", bad + bad},
      {"overlong three", "\xE0\x80\xAF", bad + bad + bad},
      {"encoded surrogate", "\xED\xA0\x80", bad + bad + bad},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", bad + bad + bad + bad},
      {"invalid lead", "\xFF", bad},
      {"highest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(com::FromUtf8(c.from), c.to);
  }
}

TEST(BstrTest, MakeBstrFromUtf8OwnsTheText) {
  // The literal is split because a hex escape takes in every hex digit that follows: written
  // together, \x9F and the letter e would be read as one escape.
  com::unique_bstr b = com::MakeBstrFromUtf8(
      "Gr\xC3\xBC\xC3\x9F"
      "e");
  ASSERT_NE(b.get(), nullptr);
  EXPECT_EQ(com::View(b.get()), u"Grüße");
  EXPECT_EQ(com::ToUtf8(b.get()),
            "Gr\xC3\xBC\xC3\x9F"
            "e");
}

}  // namespace
