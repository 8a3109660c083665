// Starting the paced acquisition (cmdReadAIClick) and listing a filled buffer
// (SRBufferFilled).

#include <cfloat>
#include <functional>
#include <ostream>
#include <string>

#include "acquisition/tests/HandlerFixture.h"
#include "acquisition/tests/Requests.h"
#include "acquisition/tests/Rows.h"
#include "platform/com/SafeArray.h"
#include "platform/vcl/SysUtils.h"

namespace {

using namespace recording;
namespace id = quorvane::dispid;

// Ten samples of 0.0 as the list shows them: "0.000" is five characters, so three blanks pad it to
// eight.
const std::vector<std::string> kTenZeros(10, "   0.000");

// Each test begins with the program started and initialised but no task running; those that need a
// task call StartTask, then play the control's part with DeliverBufferFilled.
class AnalogAcquisitionTest : public HandlerFixture {
 protected:
  void SetUp() override {
    Start();
    Initialise();
  }
  // The caption check makes sure the start was accepted before a test goes on to deliver buffers.
  // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper.
  void StartTask() {
    Press(form().cmdReadAI);
    ASSERT_EQ(form().lblStatus->Caption(), "AI task started...");
  }
  // Points at the form's own variant, not a copy, so a test can name it as the expected argument
  // of the copy request and look at the array an event left in it.
  const VARIANT* Buffer() const { return form().SampleBuffer.get(); }
};

// An array the control puts in place of the caller's.
template <class T>
void ReplaceWithArray(VARIANT& target, VARTYPE vt, LONG lower, std::vector<T> values) {
  // Releases whatever the variant holds before its fields are overwritten; otherwise an array
  // already in it would leak.
  VariantClear(&target);
  target.vt = VT_ARRAY | vt;
  // T must be the C type that vt stands for (FLOAT with VT_R4, LONG with VT_I4), because
  // SafeArrayPutElement reads each element through an untyped pointer.
  target.parray = SafeArrayCreateVector(vt, lower, static_cast<ULONG>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Indices count from the lower bound, not from zero: 20 values with lower 5 occupy 5 to 24.
    LONG index = lower + static_cast<LONG>(i);
    SafeArrayPutElement(target.parray, &index, &values[i]);
  }
}

// What the control is scripted to answer for the two conversions; the same figures must turn up in
// the start request.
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
  // Old lines and an old caption are planted so that the emptied list and the new status can only
  // come from the press.
  SetListLines({"a", "b"});
  form().lblStatus->SetCaption("before");
  // Marked after the set-up, so the comparison covers just the calls the press makes.
  const auto mark = recorder().Mark();
  Press(form().cmdReadAI);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::StartAI(true, c.ticks, c.gainCode)));
  EXPECT_TRUE(ListLines().empty());
  EXPECT_EQ(form().lblStatus->Caption(), "AI task started...");
}

// The rows reach the ends of LONG and SHORT and include negative ticks: the handler has to pass
// the answers on without checking or narrowing them.
INSTANTIATE_TEST_SUITE_P(Answers, StartWithConversions,
                         ::testing::Values(Conversions{"Usual", 10000, 4},
                                           Conversions{"LeastTicksLowestCode", 1, -32768},
                                           Conversions{"MostTicksHighestCode", 2147483647, 32767},
                                           Conversions{"NegativeTicksCodeZero", -5, 0}),
                         RowName());

class RefusedStart : public AnalogAcquisitionTest, public ::testing::WithParamInterface<ShownMessage> {};

// The list is emptied even when the start is refused, and the button stays enabled so the user can
// try again. List and caption are reset before each press, so the second has to do the whole work
// anew.
TEST_P(RefusedStart, ShowsTheMessageAndANewPressRepeatsIt) {
  // Any non-zero result code counts as a refusal; the message is then what the status line shows.
  srAI().Set(id::Res_result, 12LL);
  srAI().Set(id::Message, GetParam().message);
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE("press " + std::to_string(press));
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

// An empty message still replaces the caption: "before" must give way to "", not stay.
INSTANTIATE_TEST_SUITE_P(Messages, RefusedStart,
                         ::testing::Values(ShownMessage{"Plain", u"Board busy: a task is running",
                                                        "Board busy: a task is running"},
                                           ShownMessage{"Empty", u"", ""}),
                         RowName());

// If the second press did not empty the list, the last delivery would leave twenty lines instead
// of ten.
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
  srAI().copy.values = {1.0f};
  DeliverBufferFilled(0);
  EXPECT_EQ(ListLines().size(), 10u);
  EXPECT_EQ(ListLines().front(), "   1.000");
  EXPECT_EQ(form().lblStatus->Caption(), "AI task complete...");
  // Overwritten so that the final check proves the second event sets the status again.
  form().lblStatus->SetCaption("between");
  srAI().copy.values = {2.0f};
  DeliverBufferFilled(0);
  const auto lines = ListLines();
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0], "   1.000");
  // Index 10 is the first line of the second buffer; the first buffer's lines stay in front of it.
  EXPECT_EQ(lines[10], "   2.000");
  EXPECT_EQ(form().lblStatus->Caption(), "AI task complete...");
}

struct BufferIndex {
  const char* name;
  SHORT value;
};

class FilledBufferIndex : public AnalogAcquisitionTest, public ::testing::WithParamInterface<BufferIndex> {};

TEST_P(FilledBufferIndex, IsPassedOnUnchanged) {
  StartTask();
  const SHORT bufIndex = GetParam().value;
  const auto mark = recorder().Mark();
  // The four further event arguments have no place in the expected request; only the index is
  // handed on.
  DeliverBufferFilled(bufIndex, 3, 2, 1, 0);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::CopyBuffer(bufIndex, Buffer(), true)));
}

INSTANTIATE_TEST_SUITE_P(Indices, FilledBufferIndex,
                         ::testing::Values(BufferIndex{"Zero", 0}, BufferIndex{"One", 1}, BufferIndex{"MinusOne", -1},
                                           BufferIndex{"Seven", 7}, BufferIndex{"Max", 32767},
                                           BufferIndex{"Min", -32768}),
                         RowName());

TEST_F(AnalogAcquisitionTest, TheFirstTenSamplesAreListedAsTheirTexts) {
  StartTask();
  // Halves go away from zero (4.0625 gives 4.063), 9.99951171875 rounds up to 10.000, and
  // -123456.5 would be "-123456.500", eleven characters, so it loses its last zero.
  srAI().copy.values = {0.0f,   4.0625f,   -4.0625f,   -0.0001220703125f, -0.0f, 9.99951171875f,
                        -7.25f, 100.0625f, -123456.5f, FLT_MAX,           999.0f};  // the eleventh is not listed
  DeliverBufferFilled(0);
  EXPECT_EQ(ListLines(), (std::vector<std::string>{"   0.000", "   4.063", "  -4.063", "  -0.000", "  -0.000",
                                                   "  10.000", "  -7.250", " 100.063", "-123456.50", " 3.4E+0038"}));
  EXPECT_EQ(form().lblStatus->Caption(), "AI task complete...");
}

// With a successful result but nothing written, the list shows the array as it was handed over,
// which must therefore hold zeros.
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
  // Non-zero of either sign means failure, hence one positive and one negative row.
  LONG result;
  std::u16string message;
  const char* shown;
};

class CopyReportedFailed : public AnalogAcquisitionTest, public ::testing::WithParamInterface<CopyReport> {};

TEST_P(CopyReportedFailed, ListsNothing) {
  const CopyReport& c = GetParam();
  StartTask();
  // Planted after the start, which empties the list; a failed copy must neither add to it nor
  // clear it.
  SetListLines({"kept"});
  srAI().copy.result = c.result;
  srAI().Set(id::Message, c.message);
  const auto mark = recorder().Mark();
  DeliverBufferFilled(0);
  EXPECT_TRUE(InvokesAre(recorder().InvokesSince(mark), requests::CopyBuffer(0, Buffer(), false)));
  EXPECT_EQ(ListLines(), std::vector<std::string>{"kept"});
  EXPECT_EQ(form().lblStatus->Caption(), c.shown);
  // A failure the control reports by its result code goes to the status line alone, without an
  // error box.
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Results, CopyReportedFailed,
                         ::testing::Values(CopyReport{"PositiveWithMessage", 5, u"Buffer 0 was not filled",
                                                      "Buffer 0 was not filled"},
                                           CopyReport{"NegativeWithoutMessage", -1, u"", ""}),
                         RowName());

// What the copy leaves in the variant, with the lines and error boxes that should follow from it.
struct LeftInVariant {
  const char* name;
  std::function<void(VARIANT&)> replace;
  std::vector<std::string> lines;
  std::vector<ErrorBox> errors;  // titles are filled in with the program's
};

class VariantLeftByTheCopy : public AnalogAcquisitionTest, public ::testing::WithParamInterface<LeftInVariant> {};

TEST_P(VariantLeftByTheCopy, IsWhatIsListed) {
  const LeftInVariant& c = GetParam();
  StartTask();
  SetListLines({});
  form().lblStatus->SetCaption("before");
  errors.clear();
  // The result stays 0, so the copy counts as successful and only the variant's new content
  // decides the outcome.
  srAI().copy = {CopyScript::Mode::Replace, {}, c.replace, 0};
  DeliverBufferFilled(0);
  EXPECT_EQ(ListLines(), c.lines);
  std::vector<ErrorBox> expected;
  for (const auto& e : c.errors) expected.push_back(Box(e.className, e.message));
  EXPECT_EQ(errors, expected);
  // An error while listing ends the handler before it sets the status, so the caption planted
  // above survives.
  EXPECT_EQ(form().lblStatus->Caption(), expected.empty() ? "AI task complete..." : "before");
}

INSTANTIATE_TEST_SUITE_P(
    Contents, VariantLeftByTheCopy,
    ::testing::Values(
        LeftInVariant{"ArrayOfItsOwn",
                      [](VARIANT& v) {
                        // Eleven elements, of which the last must not be listed.
                        ReplaceWithArray<FLOAT>(v, VT_R4, 0, {1.5f, 2.5f, 3, 4, 5, 6, 7, 8, 9, 10.25f, 11});
                      },
                      {"   1.500", "   2.500", "   3.000", "   4.000", "   5.000", "   6.000", "   7.000", "   8.000",
                       "   9.000", "  10.250"},
                      {}},
        LeftInVariant{"ArrayOf32BitIntegers",
                      [](VARIANT& v) {
                        // Integers are converted to samples; 1000000 would read "1000000.000" and
                        // is cut to ten characters.
                        ReplaceWithArray<LONG>(v, VT_I4, 0, {-1, 2, 3, 4, 5, 6, 7, 8, 9, 1000000});
                      },
                      {"  -1.000", "   2.000", "   3.000", "   4.000", "   5.000", "   6.000", "   7.000", "   8.000",
                       "   9.000", "1000000.00"},
                      {}},
        // The lines so far stay.
        LeftInVariant{"ShorterArray",
                      [](VARIANT& v) {
                        // Indices 0 to 2 are listed before reading index 3 fails with the
                        // bad-index error.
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
                        // A plain integer in place of the array gives a type mismatch, not a bad
                        // index, and nothing is listed.
                        VariantClear(&v);
                        v = com::MakeVariantI4(3);
                      },
                      {},
                      {{"", "EOleSysError", EOleSysError(DISP_E_TYPEMISMATCH).Message()}}}),
    RowName());

TEST_F(AnalogAcquisitionTest, SampleBufferHoldsTheLatestBuffersArray) {
  EXPECT_EQ(Buffer()->vt, VT_EMPTY);  // nothing until the first event
  StartTask();
  // Null at first, so the first event must yield a real array and the second a different one from
  // the first.
  SAFEARRAY* previous = nullptr;
  for (int event = 1; event <= 2; ++event) {
    SCOPED_TRACE("event " + std::to_string(event));
    DeliverBufferFilled(0);
    ASSERT_EQ(Buffer()->vt, VT_ARRAY | VT_R4);
    EXPECT_NE(Buffer()->parray, previous);
    // Starting from -1, which neither bound should be, shows that the calls really wrote them.
    LONG lower = -1, upper = -1;
    EXPECT_EQ(SafeArrayGetLBound(Buffer()->parray, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(Buffer()->parray, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    // Bounds 0 to 100 make 101 elements, although only the first ten are listed.
    EXPECT_EQ(upper, 100);
    previous = Buffer()->parray;
  }
}

}  // namespace
