// SPDX-License-Identifier: MIT
// Reading stored layouts: the parser's values, the reader's controls and
// settings, and the errors, each naming its line.
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QWidget>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/vcl/ClassRegistry.h"
#include "platform/vcl/layout/LayoutParser.h"
#include "platform/vcl/tests/FakeOleObject.h"
#include "platform/vcl/tests/TestSupport.h"

// Checks how stored form text is read, at two levels. The parser tests call vcl::ParseLayout or
// build single values and look at the resulting tree of objects, properties and typed values. The
// form tests put text into the static TTestForm::layout and then construct a TTestForm, whose
// constructor builds the controls from it, so the text has to be set before the form exists.
// Malformed texts share one parameterised body that compares the complete error message. The last
// test covers a file embedded in the program, whose bytes are declared here.
extern const char kEmbedSample[];
// The size leaves out the NUL that ends the array, so index kEmbedSample_size is still readable.
extern const std::size_t kEmbedSample_size;

namespace vcltest {
namespace {

std::string FormWith(const std::string& children, const std::string& settings = "") {
  return "object F: TTestForm\n" + settings + children + "end\n";
}

class LayoutTest : public AppTest {};

TEST_F(LayoutTest, GoodLayoutBuildsEveryControlInStoredOrderWithItsSettings) {
  TTestForm form(nullptr);
  EXPECT_EQ(form.Name(), "TestForm");
  EXPECT_EQ(form.Caption(), "Probe form");
  EXPECT_EQ(form.Color(), clTeal);
  EXPECT_EQ(std::vector<int>({form.Left(), form.Top(), form.Width(), form.Height()}),
            std::vector<int>({40, 30, 320, 240}));
  EXPECT_EQ(form.Font().Height, -11);
  EXPECT_EQ(form.Font().Name, "MS Sans Serif");
  EXPECT_EQ(form.PixelsPerInch(), 96);

  // The position in this list is the component index, so Button1 is Components(4) and CloseButton
  // is Components(9) below. A control added to the test layout shifts those indices as well.
  const std::vector<std::string> order{"Sized",  "Fixed",   "Own",  "Probe1", "Button1",
                                       "Probe2", "Button2", "List", "Combo",  "CloseButton"};
  // Fatal on a mismatch, because the loop below indexes order by the form's own count and would
  // run past its end if the form held more components.
  ASSERT_EQ(form.ComponentCount(), static_cast<int>(order.size()));
  for (int i = 0; i < form.ComponentCount(); ++i) EXPECT_EQ(form.Components(i)->Name(), order[i]) << i;
  EXPECT_EQ(form.ControlCount(), form.ComponentCount()) << "every control is parented to the form";

  // Fields point at the controls of their names.
  EXPECT_EQ(form.Button1, form.Components(4));
  EXPECT_EQ(form.CloseButton, form.Components(9));
  EXPECT_EQ(form.Button1->Parent(), &form);

  EXPECT_EQ(form.Button1->Caption(), "&Go");
  EXPECT_TRUE(form.Button1->Enabled());
  EXPECT_EQ(
      std::vector<int>({form.Button1->Left(), form.Button1->Top(), form.Button1->Width(), form.Button1->Height()}),
      std::vector<int>({60, 70, 100, 25}));
  EXPECT_FALSE(form.Fixed->AutoSize());
  EXPECT_EQ(form.Fixed->Color(), clHighlightText);
  EXPECT_FALSE(form.Fixed->ParentColor());
  // Own has a font of its own, so it no longer follows the form's; Sized, checked after it, still
  // does.
  EXPECT_TRUE(form.Own->Font().Bold);
  EXPECT_EQ(form.Own->Font().Height, -16);
  EXPECT_EQ(form.Own->Font().Color, clWhite);
  EXPECT_FALSE(form.Own->ParentFont());
  EXPECT_TRUE(form.Sized->ParentFont());
  EXPECT_EQ(form.List->ItemHeight(), 13);
  EXPECT_EQ(form.Combo->Items()->Count(), 3);
  EXPECT_EQ(form.Combo->Items()->Strings(2), "2");
  EXPECT_EQ(form.Combo->Text(), "0");
  EXPECT_EQ(form.CloseButton->Kind(), TBitBtnKind::bkClose);
  EXPECT_EQ(form.CloseButton->Caption(), "&Close");

  // Bound events call the form's methods; an unbound one is empty.
  form.Button1->Click();
  EXPECT_EQ(form.clicks, 1);
  EXPECT_FALSE(form.Button2->OnClick);
  // OnCreate waits for AfterConstruction.
  EXPECT_EQ(form.creates, 0);
}

// A control the reader makes loads from its constructor on, so that what the
// constructor sets up reaches the widget once, at Loaded; one made by code,
// and one the control makes itself, is ready at once.
TEST_F(LayoutTest, OnlyTheControlTheReaderMakesLoadsFromItsConstructorOn) {
  TTestForm form(nullptr);
  EXPECT_TRUE(form.Probe1->loadingAtConstruction);
  EXPECT_FALSE(form.Probe1->Loading()) << "Loaded ends it";
  TProbe byCode(&form);
  EXPECT_FALSE(byCode.loadingAtConstruction);
  // Looks the class up by the name it was registered under, with no reader involved. The unchecked
  // static_cast below relies on that name giving a TProbe.
  const TComponentFactory factory = FindComponentFactory("TProbe");
  ASSERT_TRUE(factory);
  // Declared after the form, so it is destroyed first, while its owner still exists.
  std::unique_ptr<TComponent> byFactory(factory(&form));
  EXPECT_FALSE(static_cast<TProbe&>(*byFactory).loadingAtConstruction) << "only the reader asks for loading";
}

TEST(LayoutParser, ReadsEveryKindOfValue) {
  const auto root = vcl::ParseLayout(R"(object A: TA
  Neg = -12
  Pos = +7
  Hex = $FF000008
  Id = clTeal
  Text = 'x'
  Empty = []
  Styles = [fsBold, fsItalic]
  Data = {
    0001FE
    ff}
  Items.Strings = (
    'a'
    'b')
  object B: TB
  end
end
)",
                                     "T.dfm");
  EXPECT_EQ(root.name, "A");
  EXPECT_EQ(root.className, "TA");
  // Fatal, since the checks below index the properties 0 to 8 in stored order.
  ASSERT_EQ(root.properties.size(), 9u);
  const auto& p = root.properties;
  EXPECT_EQ(p[0].value.AsInteger(), -12);
  EXPECT_EQ(p[1].value.AsInteger(), 7);
  // The top bit is set, so the signed result is negative: $FF000008 reads as -16777208 and is not
  // refused as too large.
  EXPECT_EQ(p[2].value.AsInteger(), static_cast<std::int32_t>(0xFF000008u)) << "hex is a 32-bit pattern";
  EXPECT_EQ(p[3].value.AsIdentifier(), "clTeal");
  EXPECT_EQ(p[4].value.AsString(), "x");
  EXPECT_TRUE(p[5].value.AsSet().empty());
  EXPECT_EQ(p[6].value.AsSet(), std::vector<std::string>({"fsBold", "fsItalic"}));
  // Digits on separate lines run together into one block, and lower case is accepted: 0001FE
  // followed by ff gives four bytes.
  EXPECT_EQ(Hex(p[7].value.AsBinary()), "0001FEFF");
  // A dotted name stays one property name; the parser does not split it into an object and a
  // member.
  EXPECT_EQ(p[8].name, "Items.Strings");
  EXPECT_EQ(p[8].value.AsStrings(), std::vector<std::string>({"a", "b"}));
  EXPECT_EQ(p[8].line, 12);
  ASSERT_EQ(root.children.size(), 1u);
  EXPECT_EQ(root.children[0].line, 15);
}

// A value converts only to what its kind allows. An unquoted word is an identifier, so it is no
// string, and it is a Boolean only when it reads True or False.
TEST(LayoutParser, ValueOfAnotherKindIsRefused) {
  const auto v = TLayoutValue::Identifier("Maybe");
  EXPECT_THROW(v.AsString(), EReadError);
  EXPECT_THROW(v.AsBoolean(), EReadError);
  // 2 to the power 40 is held as a 64-bit integer, but it does not fit an int and is refused
  // instead of being cut down to its low bits.
  EXPECT_THROW(TLayoutValue::Integer(1LL << 40).AsInt(), EReadError);
  EXPECT_TRUE(TLayoutValue::Identifier("True").AsBoolean());
  EXPECT_FALSE(TLayoutValue::Identifier("False").AsBoolean());
}

// The stored field is the raw text placed after "Caption = "; the text field is the caption
// expected from it, in UTF-8.
struct StringCase {
  const char* stored;
  const char* text;
};

// Character codes are Unicode code points, not bytes: #233 becomes the two bytes C3 A9, #8364
// becomes three and #128512 four. Quoted pieces and codes that touch are joined without a sign, a
// doubled quote inside a piece stands for one quote, and a plus sign carries the string on to the
// next line.
TEST_F(LayoutTest, StringsJoinQuotesCharacterCodesAndPieces) {
  const StringCase cases[] = {
      {"'It''s'", "It's"},
      {"'a'#39'b'", "a'b"},
      {"#233't'#233", "\xC3\xA9t\xC3\xA9"},
      {"#9'x'", "\tx"},
      {"''", ""},
      {"'abc' +\n    'def'", "abcdef"},
      {"'price '#8364", "price \xE2\x82\xAC"},
      {"#128512", "\xF0\x9F\x98\x80"},
  };
  for (const StringCase& c : cases) {
    // The layout is read by the form's constructor, so each case sets it first and then builds a
    // new form.
    TTestForm::layout = FormWith(std::string("  object Button1: TButton\n    Caption = ") + c.stored + "\n  end\n");
    TTestForm form(nullptr);
    EXPECT_EQ(form.Button1->Caption(), c.text) << c.stored;
  }
}

// The what field becomes part of the test's name, so it has to be unique in its suite and made of
// letters, digits or underscores. The message is the complete expected error, with file name and
// line.
struct BadLayout {
  const char* what;
  std::string text;
  std::string message;
};
// GoogleTest finds this overload through the namespace of BadLayout and then shows the case name
// in its output instead of the raw bytes of the struct.
void PrintTo(const BadLayout& c, std::ostream* out) { *out << c.what; }

class MalformedLayout : public LayoutTest, public ::testing::WithParamInterface<BadLayout> {};

// The form's constructor is expected to throw an EReadError. Another exception type is not caught
// here and fails the test by itself.
TEST_P(MalformedLayout, FailsNamingTheLine) {
  TTestForm::layout = GetParam().text;
  try {
    TTestForm form(nullptr);
    FAIL() << "read without error";
  } catch (const EReadError& error) {
    // Compares the whole text, so a change in wording, in the file name or in the way lines are
    // counted shows up here.
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
  EXPECT_EQ(TProbe::alive, 0) << "what was built is gone";
}

const std::string kButton = "  object Button1: TButton\n";

INSTANTIATE_TEST_SUITE_P(
    Syntax, MalformedLayout,
    ::testing::Values(
        BadLayout{"NoObject", "objekt F: TTestForm\nend\n", "Test.dfm(1): Expected 'object'"},
        BadLayout{"NoColon", "object F TTestForm\nend\n", "Test.dfm(1): Expected ':'"},
        BadLayout{"NoEquals", FormWith("", "  Left 3\n"), "Test.dfm(2): Expected '='"},
        BadLayout{"OpenString", FormWith("", "  Caption = 'abc\n"), "Test.dfm(2): Unterminated string"},
        BadLayout{"OddHexDigits", FormWith("", "  Icon.Data = {\n    0A0B\n    0C0}\n"),
                  "Test.dfm(4): Invalid binary value"},
        BadLayout{"NotHex", FormWith("", "  Icon.Data = {\n    0AZB}\n"), "Test.dfm(3): Invalid binary value"},
        BadLayout{"NoEnd", "object F: TTestForm\n  Left = 1\n", "Test.dfm(1): Missing 'end' of F"},
        BadLayout{"TextAfterEnd", "object F: TTestForm\nend\nextra\n", "Test.dfm(3): Text after the final 'end'"},
        BadLayout{"OpenSet", FormWith("", "  Font.Style = [fsBold\n"), "Test.dfm(3): Expected ']'"},
        BadLayout{"NoValue", FormWith("", "  Left = =\n"), "Test.dfm(2): Invalid property value"},
        BadLayout{"BadNumber", FormWith("", "  Left = 12abc\n"), "Test.dfm(2): Invalid number"},
        BadLayout{"NumberPast64Bits", FormWith("", "  Left = 20000000000000000000\n"), "Test.dfm(2): Invalid number"},
        BadLayout{"OpenList", "object F: TTestForm\n  Items.Strings = (\n    'a'\n", "Test.dfm(2): Expected ')'"}),
    [](const auto& info) { return info.param.what; });

// Texts that parse but do not fit the form. Errors in a property name the object and the property
// after the line; errors about a class, a field or nesting carry only the line and their own text.
// The object name is the stored one, which is why the form's colour error says F.Color and not
// TestForm.Color.
INSTANTIATE_TEST_SUITE_P(
    Meaning, MalformedLayout,
    ::testing::Values(
        BadLayout{"OtherFormClass", "object F: TOther\nend\n", "Test.dfm(1): Expected class TTestForm, found TOther"},
        BadLayout{"UnknownField", FormWith("  object Nope: TButton\n  end\n"), "Test.dfm(2): Unknown field Nope"},
        BadLayout{"UnknownClass", FormWith("  object Button1: TWidgetX\n  end\n"),
                  "Test.dfm(2): Unknown class TWidgetX"},
        BadLayout{"FieldOfOtherClass", FormWith("  object Button1: TLabel\n  end\n"),
                  "Test.dfm(2): Field Button1 is not a TLabel"},
        BadLayout{"UnknownProperty", FormWith(kButton + "    Wobble = 1\n  end\n"),
                  "Test.dfm(3): Button1.Wobble: Unknown property"},
        BadLayout{"UnknownMethod", FormWith(kButton + "    OnClick = Missing\n  end\n"),
                  "Test.dfm(3): Button1.OnClick: Method 'Missing' not found"},
        BadLayout{"MethodOfOtherType", FormWith(kButton + "    OnClick = Mismatch\n  end\n"),
                  "Test.dfm(3): Button1.OnClick: Method 'Mismatch' does not fit the event"},
        BadLayout{"MethodAsText", FormWith(kButton + "    OnClick = 'Click'\n  end\n"),
                  "Test.dfm(3): Button1.OnClick: Identifier expected"},
        BadLayout{"NumberForText", FormWith(kButton + "    Caption = 12\n  end\n"),
                  "Test.dfm(3): Button1.Caption: String expected"},
        BadLayout{"NotABoolean", FormWith(kButton + "    Enabled = Yes\n  end\n"),
                  "Test.dfm(3): Button1.Enabled: True or False expected"},
        BadLayout{"UnknownColour", FormWith("", "  Color = clPlaid\n"), "Test.dfm(2): F.Color: Invalid property value"},
        BadLayout{"UnknownKind", FormWith("  object CloseButton: TBitBtn\n    Kind = bkWrong\n  end\n"),
                  "Test.dfm(3): CloseButton.Kind: Invalid property value"},
        BadLayout{"ControlInsideLabel",
                  FormWith("  object Sized: TLabel\n    object Button1: TButton\n    end\n  end\n"),
                  "Test.dfm(3): Sized cannot hold controls"},
        BadLayout{"ErrorAfterControls", FormWith("  object Probe1: TProbe\n  end\n" + kButton + "    Top = x\n  end\n"),
                  "Test.dfm(5): Button1.Top: Integer expected"}),
    [](const auto& info) { return info.param.what; });

// Runs a real icon file through the hexadecimal form that layouts use, then a block that is valid
// hexadecimal but no image. The second must still give a form, without an exception and without an
// icon.
TEST_F(LayoutTest, IconDataBecomesTheWindowsIconAndBadDataLeavesItWithoutOne) {
  QImage image(32, 32, QImage::Format_Indexed8);
  image.setColorTable({qRgb(0, 128, 128), qRgb(255, 255, 0)});
  image.fill(0);
  for (int i = 0; i < 32; ++i) image.setPixel(i, i, 1);
  QByteArray file;
  QBuffer buffer(&file);
  buffer.open(QIODevice::WriteOnly);
  // Writes the file into memory through the open buffer. It fails where Qt has no writer for the
  // ICO format, and the test stops here instead of blaming the reader.
  ASSERT_TRUE(image.save(&buffer, "ICO"));
  std::string hex;
  for (char byte : file) hex += Hex({static_cast<std::byte>(byte)});
  struct Case {
    std::string data;
    bool icon;
  };
  for (const Case& c : {Case{hex, true}, Case{"00000100DEADBEEF", false}}) {
    TTestForm::layout = FormWith("", "  Icon.Data = {\n    " + c.data + "}\n");
    TTestForm form(nullptr);
    const QIcon icon = form.Widget()->windowIcon();
    // The emptiness check comes first because front() on an empty list is not allowed; an icon
    // without sizes counts as no icon.
    EXPECT_EQ(!icon.availableSizes().isEmpty() && icon.availableSizes().front() == QSize(32, 32), c.icon) << c.data;
  }
}

TEST(LayoutEmbedding, KeepsTheFileByteForByte) {
  // Binary mode keeps line endings as they are, which a byte-for-byte comparison needs.
  std::ifstream file(VCL_EMBED_SAMPLE, std::ios::binary);
  ASSERT_TRUE(file) << VCL_EMBED_SAMPLE;
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(stored.empty());
  // Builds the string from an explicit length, so a NUL inside the data does not cut the
  // comparison short.
  EXPECT_EQ(std::string(kEmbedSample, kEmbedSample_size), stored);
  EXPECT_EQ(kEmbedSample[kEmbedSample_size], '\0') << "a NUL follows, so the text is also a C string";
}

}  // namespace
}  // namespace vcltest
