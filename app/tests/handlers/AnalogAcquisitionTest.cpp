// SPDX-License-Identifier: MIT
// Starting the paced acquisition (cmdReadAIClick), listing a filled buffer
// (SRBufferFilled), and a task that ends early instead (SRCriticalError,
// SRDataLost).

#include <cfloat>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "acquisition/text/tests/LocaleScope.h"
#include "app/tests/handlers/HandlerFixture.h"
#include "app/tests/handlers/Requests.h"
#include "app/tests/handlers/Rows.h"
#include "platform/com/SafeArray.h"
#include "platform/vcl/SysUtils.h"

namespace {

using namespace recording;
namespace id = quorvane::dispid;

// Each text is eight characters wide with three decimals, padded on the left. This is the whole
// list after one buffer whose samples are all zero.
const std::vector<std::string> kTenZeros(10, "   0.000");

// Every test starts with the form up and initialised but no task running. A test that needs a task
// calls StartTask itself, because a press has effects of its own: it empties the list and rewrites
// the status line.
class AnalogAcquisitionTest : public HandlerFixture {
 protected:
  void SetUp() override {
    Start();
    Initialise();
  }
  // A failed ASSERT returns from this helper only, so the calling test goes on and may report
  // further failures that follow from the first.
  void StartTask() {
    Press(form().cmdReadAI);
    ASSERT_EQ(form().lblStatus->Caption(), "AI task started...");
  }
  // Gives the address of the variant the form holds. The expected copy request is built with it,
  // which ties the request to the form's own buffer instead of to equal contents elsewhere.
  const VARIANT* Buffer() const { return form().SampleBuffer.get(); }
  // Each start answered as the control answers it, with success, whatever
  // the end of an earlier task left in Res_result.
  void AcceptEachStart() {
    // Runs at each refresh, so the result is back at 0 before the form looks at it. A nonzero
    // result would send the press down the refusal path, as the 12 in RefusedStart does.
    srAI().onRefresh = [](Instance& control) { control.Set(id::Res_result, 0LL); };
  }
};

// An array the control puts in place of the caller's.
template <class T>
void ReplaceWithArray(VARIANT& target, VARTYPE vt, LONG lower, std::vector<T> values) {
  // Releases the array the variant holds so far. The next lines overwrite the type and the
  // pointer, after which nothing here could free it.
  VariantClear(&target);
  target.vt = VT_ARRAY | vt;
  // The vector has one dimension and runs from lower to lower + size - 1: 20 values from 5 on have
  // the indices 5 to 24. The caller must pair vt with T (VT_R4 with FLOAT, VT_I4 with LONG),
  // because elements are stored by the size that vt implies.
  target.parray = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // SafeArray indices are absolute, so the lower bound has to be added to the position in the
    // vector.
    LONG index = lower + static_cast<LONG>(i);
    SafeArrayPutElement(target.parray, &index, &values[i]);
  }
}

// The two numbers the control is set to give, which the start request must then carry unchanged.
// Tests that set neither expect 10000 and 4.
struct Conversions {
  const char* name;
  LONG ticks;
  SHORT gainCode;
};

class StartWithConversions : public AnalogAcquisitionTest, public ::testing::WithParamInterface<Conversions> {};

TEST_P(StartWithConversions, WritesEighteenWithTheConversionsInPlace) {
  const Conversions& c = GetParam();
  srAI().ticks = c.ticks;
  srAI().gainCode = c.gainCode;
  // The list and the status line get contents of their own first. Otherwise an empty list could
  // simply mean that nothing had ever been listed.
  SetListLines({"a", "b"});
  form().lblStatus->SetCaption("before");
  // Taken after the preparation, so that only the calls of this one press are compared.
  const auto mark = recorder().Mark();
  Press(form().cmdReadAI);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::StartAI(true, c.ticks, c.gainCode)));
  EXPECT_TRUE(ListLines().empty());
  EXPECT_EQ(form().lblStatus->Caption(), "AI task started...");
}

// The rows reach both ends of the 16-bit gain code and the top of the 32-bit ticks, and include a
// negative tick count. None of them is clamped or refused on the way into the request.
INSTANTIATE_TEST_SUITE_P(Answers, StartWithConversions,
                         ::testing::Values(Conversions{"Usual", 10000, 4},
                                           Conversions{"LeastTicksLowestCode", 1, -32768},
                                           Conversions{"MostTicksHighestCode", 2147483647, 32767},
                                           Conversions{"NegativeTicksCodeZero", -5, 0}),
                         RowName());

class RefusedStart : public AnalogAcquisitionTest, public ::testing::WithParamInterface<ShownMessage> {};

// The refusal stays set on the control, so the second press meets the same answer. The old lines
// are gone even though no task started, which means the list is emptied whatever the result. The
// button must stay enabled, or the user could not try again.
TEST_P(RefusedStart, ShowsTheMessageAndANewPressRepeatsIt) {
  // Any nonzero result would do as the refusal. The number itself is not shown; the status line
  // gets the message alone.
  srAI().Set(id::Res_result, 12LL);
  srAI().Set(id::Message, GetParam().message);
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
    // Filled again for each press, so that the second round also proves the emptying and the new
    // caption.
    SetListLines({"old"});
    form().lblStatus->SetCaption("before");
    const auto mark = recorder().Mark();
    Press(form().cmdReadAI);
    EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::StartAI(false, 10000, 4)));
    EXPECT_TRUE(ListLines().empty());
    EXPECT_EQ(form().lblStatus->Caption(), GetParam().shown);
    EXPECT_TRUE(form().cmdReadAI->Enabled());
  }
}

// With an empty message the caption must change from "before" to nothing, so a refusal without a
// text still removes the old status.
INSTANTIATE_TEST_SUITE_P(Messages, RefusedStart,
                         ::testing::Values(ShownMessage{"Plain", u"Board busy: a task is running",
                                                        "Board busy: a task is running"},
                                           ShownMessage{"Empty", u"", ""}),
                         RowName());

// No end of the first task is reported between the two starts. The second press must not be held
// back by that, nor send a shortened request. The next buffer then gives ten lines, not twenty,
// since the press dropped the first ten.
TEST_F(AnalogAcquisitionTest, APressWhileATaskRunsEmptiesTheListAndRequestsAgain) {
  StartTask();
  DeliverBufferFilled(0);
  ASSERT_EQ(ListLines().size(), 10u);
  const auto mark = recorder().Mark();
  StartTask();
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::StartAI(true, 10000, 4)));
  EXPECT_TRUE(ListLines().empty());
  DeliverBufferFilled(0);
  EXPECT_EQ(ListLines(), kTenZeros);
}

TEST_F(AnalogAcquisitionTest, EachFilledBufferAppendsTenLines) {
  StartTask();
  // One value is enough, because only the first line of each group of ten is compared. The number
  // of lines does not depend on how many values are given.
  srAI().copy.values = {1.0f};
  DeliverBufferFilled(0);
  EXPECT_EQ(ListLines().size(), 10u);
  EXPECT_EQ(ListLines().front(), "   1.000");
  EXPECT_EQ(form().lblStatus->Caption(), "AI task complete...");
  // Overwritten so that the final check shows the second event writing the status again, not the
  // first one's text still standing.
  form().lblStatus->SetCaption("between");
  srAI().copy.values = {2.0f};
  DeliverBufferFilled(0);
  const auto lines = ListLines();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "   1.000");
  EXPECT_EQ(lines[10], "   2.000");
  EXPECT_EQ(form().lblStatus->Caption(), "AI task complete...");
}

struct BufferIndex {
  const char* name;
  SHORT value;
};

// The index is a signed 16-bit number and goes into the copy request as it came, negative values
// and both extremes included.
class FilledBufferIndex : public AnalogAcquisitionTest, public ::testing::WithParamInterface<BufferIndex> {};

TEST_P(FilledBufferIndex, IsPassedOnUnchanged) {
  StartTask();
  const SHORT bufIndex = GetParam().value;
  const auto mark = recorder().Mark();
  // The other arguments are 3, 2, 1 and 0. With an index such as 7 or -1, a handler that forwarded
  // the wrong argument would send a different number and fail.
  DeliverBufferFilled(bufIndex, 3, 2, 1, 0);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::CopyBuffer(bufIndex, Buffer(), true)));
}

INSTANTIATE_TEST_SUITE_P(Indices, FilledBufferIndex,
                         ::testing::Values(BufferIndex{"Zero", 0}, BufferIndex{"One", 1}, BufferIndex{"MinusOne", -1},
                                           BufferIndex{"Seven", 7}, BufferIndex{"Max", 32767},
                                           BufferIndex{"Min", -32768}),
                         RowName());

// Pins the number format. Texts are padded to eight characters with three decimals, and longer
// ones are held to ten: -123456.5 would need eleven with three decimals and so shows as
// "-123456.50". FLT_MAX falls back to an exponent, also in ten characters.
TEST_F(AnalogAcquisitionTest, TheFirstTenSamplesAreListedAsTheirTexts) {
  StartTask();
  // 4.0625 and 100.0625 are exact in binary, so they are true ties at the third decimal; they
  // round away from zero to 4.063 and 100.063. 9.99951171875 rounds up into another digit, giving
  // 10.000. Negative values that round to zero, and negative zero itself, keep their sign.
  srAI().copy.values = {0.0f,   4.0625f,   -4.0625f,   -0.0001220703125f, -0.0f, 9.99951171875f,
                        -7.25f, 100.0625f, -123456.5f, FLT_MAX,           999.0f};  // the eleventh is not listed
  DeliverBufferFilled(0);
  EXPECT_EQ(ListLines(), (std::vector<std::string>{"   0.000", "   4.063", "  -4.063", "  -0.000", "  -0.000",
                                                   "  10.000", "  -7.250", " 100.063", "-123456.50", " 3.4E+0038"}));
  EXPECT_EQ(form().lblStatus->Caption(), "AI task complete...");
}

// The copy reports success but leaves the array as the handler passed it. The zeros listed are
// therefore the initial contents of that array.
TEST_F(AnalogAcquisitionTest, ACopyThatWritesNothingListsZeros) {
  StartTask();
  srAI().copy.mode = CopyScript::Mode::WriteNothing;
  DeliverBufferFilled(0);
  EXPECT_EQ(ListLines(), kTenZeros);
  EXPECT_EQ(form().lblStatus->Caption(), "AI task complete...");
}

// The control's own report of a failed copy is shown instead of the zeros.
struct CopyReport {
  const char* name;
  // Nonzero means failure whatever the sign; the rows use 5 and -1.
  LONG result;
  std::u16string message;
  const char* shown;
};

class CopyReportedFailed : public AnalogAcquisitionTest, public ::testing::WithParamInterface<CopyReport> {};

// Unlike a refused start, a failed copy leaves the list alone. It also raises no error box: the
// control's message on the status line is the only sign, and an empty message leaves that line
// empty.
TEST_P(CopyReportedFailed, ListsNothing) {
  const CopyReport& c = GetParam();
  StartTask();
  // Set after the start, which would have emptied the list.
  SetListLines({"kept"});
  srAI().copy.result = c.result;
  srAI().Set(id::Message, c.message);
  const auto mark = recorder().Mark();
  DeliverBufferFilled(0);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::CopyBuffer(0, Buffer(), false)));
  EXPECT_EQ(ListLines(), std::vector<std::string>{"kept"});
  EXPECT_EQ(form().lblStatus->Caption(), c.shown);
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Results, CopyReportedFailed,
                         ::testing::Values(CopyReport{"PositiveWithMessage", 5, u"Buffer 0 was not filled",
                                                      "Buffer 0 was not filled"},
                                           CopyReport{"NegativeWithoutMessage", -1, u"", ""}),
                         RowName());

// One way the copy can leave the variant, with the lines and error boxes that must follow. Rows
// without errors also expect the completed status.
struct LeftInVariant {
  const char* name;
  std::function<void(VARIANT&)> replace;
  std::vector<std::string> lines;
  std::vector<ErrorBox> errors;  // titles are filled in with the program's
};

class VariantLeftByTheCopy : public AnalogAcquisitionTest, public ::testing::WithParamInterface<LeftInVariant> {};

// The handler has to read what is in the variant after the copy, not the array it handed over.
// Elements are converted one at a time as they are listed, so trouble at one index ends the
// listing there with an error box.
TEST_P(VariantLeftByTheCopy, IsWhatIsListed) {
  const LeftInVariant& c = GetParam();
  StartTask();
  SetListLines({});
  form().lblStatus->SetCaption("before");
  errors.clear();
  // The result is 0 in every row, so the handler takes the copy for a success and goes on to list
  // whatever the row's function left behind.
  srAI().copy = {CopyScript::Mode::Replace, {}, c.replace, 0};
  DeliverBufferFilled(0);
  EXPECT_EQ(ListLines(), c.lines);
  std::vector<ErrorBox> expected;
  for (const auto& e : c.errors) expected.push_back(Box(e.className, e.message));
  EXPECT_EQ(errors, expected);
  // The completed status comes only after all ten lines. An error on the way skips it, which
  // leaves "before" in place.
  EXPECT_EQ(form().lblStatus->Caption(), expected.empty() ? "AI task complete..." : "before");
}

INSTANTIATE_TEST_SUITE_P(
    Contents, VariantLeftByTheCopy,
    ::testing::Values(
        LeftInVariant{"ArrayOfItsOwn",
                      [](VARIANT& v) {
                        // Eleven elements, of which the last must not be listed. The values differ
                        // from the zeros of an untouched array, so the lines can only come from
                        // this one.
                        ReplaceWithArray<FLOAT>(v, VT_R4, 0, {1.5f, 2.5f, 3, 4, 5, 6, 7, 8, 9, 10.25f, 11});
                      },
                      {"   1.500", "   2.500", "   3.000", "   4.000", "   5.000", "   6.000", "   7.000", "   8.000",
                       "   9.000", "  10.250"},
                      {}},
        LeftInVariant{"ArrayOf32BitIntegers",
                      [](VARIANT& v) {
                        // Integer elements are accepted and shown in the same format as samples. A
                        // million with three decimals would take eleven characters, so it loses
                        // one: "1000000.00".
                        ReplaceWithArray<LONG>(v, VT_I4, 0, {-1, 2, 3, 4, 5, 6, 7, 8, 9, 1000000});
                      },
                      {"  -1.000", "   2.000", "   3.000", "   4.000", "   5.000", "   6.000", "   7.000", "   8.000",
                       "   9.000", "1000000.00"},
                      {}},
        // The lines so far stay.
        LeftInVariant{"ShorterArray",
                      [](VARIANT& v) {
                        // Indices 0 to 2 exist. The fourth access, at index 3, fails with
                        // DISP_E_BADINDEX after three lines have been added.
                        ReplaceWithArray<FLOAT>(v, VT_R4, 0, {1, 2, 3});
                      },
                      {"   1.000", "   2.000", "   3.000"},
                      {{"", "EOleSysError", EOleSysError(DISP_E_BADINDEX).Message()}}},
        LeftInVariant{"ArrayStartingAt5",
                      [](VARIANT& v) { ReplaceWithArray<FLOAT>(v, VT_R4, 5, std::vector<FLOAT>(20, 1.0f)); },
                      {},
                      {{"", "EOleSysError", EOleSysError(DISP_E_BADINDEX).Message()}}},
        LeftInVariant{"NoArray",
                      [](VARIANT& v) {
                        // Needed before the assignment, which copies over the whole variant
                        // without releasing the array in it. A plain integer then makes the first
                        // element access fail with DISP_E_TYPEMISMATCH.
                        VariantClear(&v);
                        v = com::MakeVariantI4(3);
                      },
                      {},
                      {{"", "EOleSysError", EOleSysError(DISP_E_TYPEMISMATCH).Message()}}}),
    RowName());

TEST_F(AnalogAcquisitionTest, SampleBufferHoldsTheLatestBuffersArray) {
  EXPECT_EQ(Buffer()->vt, VT_EMPTY);  // nothing until the first event
  StartTask();
  SAFEARRAY* previous = nullptr;
  for (int event = 1; event <= 2; ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    DeliverBufferFilled(0);
    ASSERT_EQ(Buffer()->vt, VT_ARRAY | VT_R4);
    // In the first round previous is null, so this only says that there is an array. In the second
    // it says that the event brought a new array instead of reusing the last one. The old pointer
    // is compared but not followed.
    EXPECT_NE(Buffer()->parray, previous);
    // Neither bound may be -1, so a call that left its output untouched could not pass.
    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(Buffer()->parray, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(Buffer()->parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    // The upper bound is inclusive: 0 to 100 makes 101 elements, of which ten are listed.
    EXPECT_EQ(upper, 100);
    previous = Buffer()->parray;
  }
}

// --- A task that ends early -----------------------------------------------------

// The control's message of a task's end, and the status line's text of it.
const ShownMessage kEndMessages[] = {
    {"Plain", u"AI task 1 failed: Device 1 (/dev/comedi0, comedi_test) stopped sending after 37 of 100 samples",
     "AI task 1 failed: Device 1 (/dev/comedi0, comedi_test) stopped sending after 37 of 100 samples"},
    {"Empty", u"", ""},
    // Far wider than the fixed-size label: the caption holds it whole.
    {"Long", std::u16string(600, u'x') + u" end", std::string(600, 'x') + " end"},
    // The window's 8-bit text is UTF-8.
    {"NotAscii", u"Ger\u00e4t 1: Abtastung nach 40 \u00b5s abgebrochen \u2013 \U0001F50C",
     "Ger\xc3\xa4t 1: Abtastung nach 40 \xc2\xb5s abgebrochen \xe2\x80\x93 \xf0\x9f\x94\x8c"},
};

// What the end must leave alone: the list, the buttons and the value label.
struct WindowAround {
  // The status line is left out on purpose, since it is the one thing an end may change. Tests
  // check it separately.
  std::vector<std::string> lines;
  bool initEnabled, readDIEnabled, readAIEnabled;
  std::string value;
  friend bool operator==(const WindowAround&, const WindowAround&) = default;
};
// GoogleTest finds this by its argument type and uses it when a comparison fails. It gives the
// number of lines, not their texts.
void PrintTo(const WindowAround& w, std::ostream* out) {
  *out << w.lines.size() << " lines, buttons " << w.initEnabled << w.readDIEnabled << w.readAIEnabled << ", value \""
       << w.value << "\"";
}

// Keeps a picture of the window and a mark in the recording, both taken just before the test
// delivers the end. A test should change nothing but through that delivery, or
// ExpectOnlyTheStatusChanged will count its change as the handler's.
class TaskEnd : public AnalogAcquisitionTest {
 protected:
  void SetUp() override {
    AnalogAcquisitionTest::SetUp();
    // Has to come before the window is filled, because a start empties the list and writes the
    // status line.
    StartTask();
    // Lines the end must not touch, as if an earlier buffer had listed them.
    SetListLines({"   1.000", "   2.000"});
    form().lblValue->SetCaption("165");
    form().lblStatus->SetCaption("before");
    // The picture and the mark come last, so that neither the start's calls nor the captions set
    // above are put down to the end.
    around = Around();
    mark = recorder().Mark();
  }
  WindowAround Around() const {
    // The values follow the order of the fields in WindowAround. Three of them are plain bools, so
    // a swap would compile and only mislead.
    return {ListLines(), form().Init->Enabled(), form().cmdReadDI->Enabled(), form().cmdReadAI->Enabled(),
            form().lblValue->Caption()};
  }
  // The end's one call, no error, and the window as it was but for the status.
  void ExpectOnlyTheStatusChanged() {
    EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::TaskEnded()));
    // The streamed part is evaluated only when the check fails, that is when there is an error, so
    // front() is not called on an empty vector.
    EXPECT_TRUE(errors.empty()) << errors.front().message;
    EXPECT_EQ(Around(), around);
  }

  WindowAround around;
  std::size_t mark = 0;
};

class CriticalErrorMessage : public TaskEnd, public ::testing::WithParamInterface<ShownMessage> {};

TEST_P(CriticalErrorMessage, IsTheStatusLine) {
  DeliverCriticalError(GetParam().message);
  EXPECT_EQ(form().lblStatus->Caption(), GetParam().shown);
  ExpectOnlyTheStatusChanged();
}

INSTANTIATE_TEST_SUITE_P(Messages, CriticalErrorMessage, ::testing::ValuesIn(kEndMessages), RowName());

class DataLostMessage : public TaskEnd, public ::testing::WithParamInterface<ShownMessage> {};

// The fixed words and the number come first and stay even when the message is empty, which gives
// "AI data lost from sample 40 on: " with nothing after it.
TEST_P(DataLostMessage, FollowsTheSampleNumberOnTheStatusLine) {
  DeliverDataLost(40, GetParam().message);
  EXPECT_EQ(form().lblStatus->Caption(), "AI data lost from sample 40 on: " + GetParam().shown);
  ExpectOnlyTheStatusChanged();
}

INSTANTIATE_TEST_SUITE_P(Messages, DataLostMessage, ::testing::ValuesIn(kEndMessages), RowName());

struct LostElement {
  const char* name;
  LONG bufElement;
  LONG bufIndex;
  const char* shown;
};

// The sample number in decimal, whole and ungrouped under any locale; the
// buffer index is not shown.
class DataLostElement : public TaskEnd, public ::testing::WithParamInterface<std::tuple<const char*, LostElement>> {
 protected:
  void SetUp() override {
    const char* locale = std::get<0>(GetParam());
    // The locale is set before the form starts, so all of the window's work runs under it.
    // GTEST_SKIP returns from here, and the test body is then not run.
    if (!testing_locale::Use(locale)) GTEST_SKIP() << "locale " << locale << " cannot be had";
    TaskEnd::SetUp();
  }
  // GoogleTest calls this after a skipped SetUp too, so the locale does not carry over into later
  // tests.
  void TearDown() override { testing_locale::Reset(); }
};

TEST_P(DataLostElement, IsWrittenInDecimal) {
  const LostElement& row = std::get<1>(GetParam());
  DeliverDataLost(row.bufElement, u"lost", row.bufIndex);
  EXPECT_EQ(form().lblStatus->Caption(), std::string("AI data lost from sample ") + row.shown + " on: lost");
  ExpectOnlyTheStatusChanged();
}

// Two locales times six elements make twelve tests. 1234567 is the row where digit grouping would
// show, and the two extremes of LONG come with buffer indices of 7 and -1, which must not turn up
// in the text.
INSTANTIATE_TEST_SUITE_P(
    Elements, DataLostElement,
    ::testing::Combine(::testing::Values("C", testing_locale::kComma),
                       ::testing::Values(LostElement{"Zero", 0, 0, "0"}, LostElement{"Forty", 40, 0, "40"},
                                         LostElement{"Million", 1234567, 0, "1234567"},
                                         LostElement{"Negative", -1, 0, "-1"},
                                         LostElement{"Largest", 2147483647, 7, "2147483647"},
                                         LostElement{"Smallest", -2147483647 - 1, -1, "-2147483648"})),
    [](const auto& info) {
      // Each parameter is a tuple here, so the name is put together from both parts, as in
      // "Forty_C" and "Forty_Comma". The suffix keeps the names unique, since every row occurs
      // once per locale.
      return std::string(std::get<1>(info.param).name) +
             (std::string(std::get<0>(info.param)) == "C" ? "_C" : "_Comma");
    });

// Events as a control might send them: what fits reaches the handler, what
// does not is ignored and leaves the window as it was.
struct RaisedEvent {
  const char* name;
  DISPID id;
  std::vector<VARTYPE> types;  // first-first; the values are 11, 12, ...
  const char* shown;           // nullptr: not handled
};

class RaisedTaskEnd : public TaskEnd, public ::testing::WithParamInterface<RaisedEvent> {};

// Builds the arguments by hand, so that count, width and passing by value or by reference can each
// be wrong. An event that does not fit must cause no call to the control and no change in the
// window.
TEST_P(RaisedTaskEnd, ReachesItsHandlerOnlyWhenItsArgumentsFit) {
  const RaisedEvent& row = GetParam();
  srAI().Set(id::Message, std::u16string(u"the end"));
  // Both vectors get their full size before the loop. The arguments passed by reference point into
  // them, and growing them later could move the elements and leave those pointers dangling until
  // the event is raised.
  std::vector<SHORT> shorts(row.types.size());
  std::vector<LONG> longs(row.types.size());
  std::vector<VARIANT> args;
  for (std::size_t i = 0; i < row.types.size(); ++i) {
    // Each position has its own value, so the text tells which argument was used. The sixth
    // argument of a data-lost event is 11 + 5 = 16, hence "sample 16"; taking the fifth would show
    // 15.
    shorts[i] = static_cast<SHORT>(11 + i);
    longs[i] = static_cast<LONG>(11 + i);
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = row.types[i];
    switch (row.types[i]) {
      case VT_I2: arg.iVal = shorts[i]; break;
      case VT_I4: arg.lVal = longs[i]; break;
      case VT_I2 | VT_BYREF: arg.piVal = &shorts[i]; break;
      case VT_I4 | VT_BYREF: arg.plVal = &longs[i]; break;
      // The pointer is null, so the event has to be turned down by its type alone, before anything
      // is read through it.
      default: arg.byref = nullptr; break;  // a type no event argument has
    }
    args.push_back(arg);
  }
  // Ignored events report S_OK as well, so the sender cannot tell from the return value whether
  // the handler ran.
  EXPECT_EQ(srAI().RaiseEvent(row.id, args), S_OK);
  if (row.shown) {
    EXPECT_EQ(form().lblStatus->Caption(), row.shown);
    ExpectOnlyTheStatusChanged();
  } else {
    EXPECT_EQ(form().lblStatus->Caption(), "before");
    EXPECT_TRUE(recorder().InvokesSince(mark).empty()) << DescribeAll(recorder().InvokesSince(mark));
    EXPECT_EQ(Around(), around);
  }
}

constexpr VARTYPE kI2 = VT_I2, kI4 = VT_I4, kI2Ref = VT_I2 | VT_BYREF, kI4Ref = VT_I4 | VT_BYREF;

// A critical error fits with four 16-bit integers, a data-lost event with four 16-bit ones
// followed by two 32-bit ones. Each may come by value or by reference, in any mixture. Each row
// that expects nothing departs in a single respect: the count, the type of one argument, or the
// identifier.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RaisedTaskEnd,
    ::testing::Values(
        RaisedEvent{"CriticalErrorByReference", id::OnCriticalError, {kI2Ref, kI2Ref, kI2Ref, kI2Ref}, "the end"},
        RaisedEvent{"CriticalErrorByValue", id::OnCriticalError, {kI2, kI2, kI2, kI2}, "the end"},
        RaisedEvent{"CriticalErrorMixed", id::OnCriticalError, {kI2, kI2Ref, kI2, kI2Ref}, "the end"},
        RaisedEvent{"CriticalErrorThreeArguments", id::OnCriticalError, {kI2Ref, kI2Ref, kI2Ref}, nullptr},
        RaisedEvent{
            "CriticalErrorFiveArguments", id::OnCriticalError, {kI2Ref, kI2Ref, kI2Ref, kI2Ref, kI2Ref}, nullptr},
        RaisedEvent{"CriticalError32BitMode", id::OnCriticalError, {kI2Ref, kI2Ref, kI2Ref, kI4Ref}, nullptr},
        RaisedEvent{
            "CriticalErrorTextArgument", id::OnCriticalError, {kI2Ref, VT_BSTR | VT_BYREF, kI2Ref, kI2Ref}, nullptr},
        RaisedEvent{"DataLostByReference",
                    id::OnDataLost,
                    {kI2Ref, kI2Ref, kI2Ref, kI2Ref, kI4Ref, kI4Ref},
                    "AI data lost from sample 16 on: the end"},
        RaisedEvent{"DataLostByValue",
                    id::OnDataLost,
                    {kI2, kI2, kI2, kI2, kI4, kI4},
                    "AI data lost from sample 16 on: the end"},
        RaisedEvent{"DataLostMixed",
                    id::OnDataLost,
                    {kI2Ref, kI2, kI2Ref, kI2, kI4, kI4Ref},
                    "AI data lost from sample 16 on: the end"},
        RaisedEvent{"DataLost16BitElement", id::OnDataLost, {kI2Ref, kI2Ref, kI2Ref, kI2Ref, kI4Ref, kI2Ref}, nullptr},
        RaisedEvent{"DataLost32BitTask", id::OnDataLost, {kI4Ref, kI2Ref, kI2Ref, kI2Ref, kI4Ref, kI4Ref}, nullptr},
        RaisedEvent{"DataLostFiveArguments", id::OnDataLost, {kI2Ref, kI2Ref, kI2Ref, kI2Ref, kI4Ref}, nullptr},
        RaisedEvent{"DataLostSevenArguments",
                    id::OnDataLost,
                    {kI2Ref, kI2Ref, kI2Ref, kI2Ref, kI4Ref, kI4Ref, kI4Ref},
                    nullptr},
        // Events of the same shapes under other identifiers are not these.
        RaisedEvent{"StopEventShapedAsDataLost",
                    quorvane::dispid::OnStopEvent,
                    {kI2Ref, kI2Ref, kI2Ref, kI2Ref, kI4Ref, kI4Ref},
                    nullptr},
        RaisedEvent{"ServiceDoneShapedAsCriticalError",
                    quorvane::dispid::OnServiceDone,
                    {kI2Ref, kI2Ref, kI2Ref, kI2Ref},
                    nullptr}),
    RowName());

// Both kinds of end run on the same form, one after the other, so the second round also starts
// with the lines and status of a completed acquisition behind it.
TEST_F(AnalogAcquisitionTest, ALaterAcquisitionRunsInFull) {
  AcceptEachStart();
  for (const bool lost : {true, false}) {
    SCOPED_TRACE(lost ? "after lost samples" : "after a failure");
    StartTask();
    if (lost) {
      DeliverDataLost(40, u"buffer overran");
      ASSERT_EQ(form().lblStatus->Caption(), "AI data lost from sample 40 on: buffer overran");
    } else {
      DeliverCriticalError(u"stopped sending");
      ASSERT_EQ(form().lblStatus->Caption(), "stopped sending");
    }
    // Holds in the second round too, where the first round's ten lines were dropped by the start
    // and the end added none.
    EXPECT_TRUE(ListLines().empty());
    // The start after the end is the whole request again, and its buffer is listed.
    const auto mark = recorder().Mark();
    StartTask();
    srAI().copy.values = {1.0f, 2.0f};
    DeliverBufferFilled(0);
    std::vector<ExpectedCall> calls = requests::StartAI(true, 10000, 4);
    // Built after the delivery and appended to the start's calls, because the mark lies before
    // both. The comparison thus also fixes their order: the whole start first, then the copy.
    const auto copy = requests::CopyBuffer(0, Buffer(), true);
    calls.insert(calls.end(), copy.begin(), copy.end());
    EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), calls));
    const auto lines = ListLines();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[0], "   1.000");
    EXPECT_EQ(lines[1], "   2.000");
    EXPECT_EQ(form().lblStatus->Caption(), "AI task complete...");
    EXPECT_TRUE(errors.empty());
  }
}

// Two starts come before each end, with no event in between. The end must replace "AI task
// started..." without waiting for a second end, and this is tried for a critical error and for
// lost data.
TEST_F(AnalogAcquisitionTest, AnEndAfterASecondStartShowsOverItsStart) {
  AcceptEachStart();
  StartTask();
  StartTask();
  DeliverCriticalError(u"AI task 2 failed");
  EXPECT_EQ(form().lblStatus->Caption(), "AI task 2 failed");
  EXPECT_TRUE(ListLines().empty());
  StartTask();
  StartTask();
  DeliverDataLost(3, u"AI task 4 lost samples");
  EXPECT_EQ(form().lblStatus->Caption(), "AI data lost from sample 3 on: AI task 4 lost samples");
  EXPECT_TRUE(ListLines().empty());
  EXPECT_TRUE(errors.empty());
}

}  // namespace
