// SPDX-License-Identifier: MIT
// CopyBufferToArray: which elements it fills from a filled buffer, and the
// result codes of every check, which it reports instead of raising.

#include <gmock/gmock.h>

#include <cstdint>
#include <limits>

#include "platform/com/SafeArray.h"
#include "srcontrol/tests/CaseName.h"
#include "srcontrol/tests/ControlFixture.h"
#include "srcontrol/tests/Samples.h"

namespace quorvane::sr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Runs a paced acquisition on the simulated control, moves the clock by hand, copies buffer 0 into
// prepared arrays, then checks the result code, the message and the elements. Two parameterised
// suites, one of accepted ranges and one of refused arguments, share a fixture step that fills the
// buffer first. The single tests cover a buffer without samples, the ways a caller may pass the
// array, and arguments that are no array. Arrays of singles start out filled with the marker value
// below, so an element that still holds it was not written.
constexpr float kUntouched = 42.0f;
constexpr LONG kLongMax = std::numeric_limits<LONG>::max();
constexpr LONG kLongMin = std::numeric_limits<LONG>::min();

// An array whose every element starts at kUntouched, so writes show.
com::unique_variant MakeArray(VARTYPE type, LONG low, ULONG count) {
  com::unique_variant array;
  array->vt = VT_ARRAY | type;
  // The last index is low + count - 1: low 2147483638 with count 10 ends at 2147483647, the
  // highest LONG.
  array->parray = SafeArrayCreateVector(type, low, count);
  // Only singles get the marker. Filling an array of shorts through a float pointer would write
  // past the end of its data.
  if (type == VT_R4) {
    float* data = nullptr;
    SafeArrayAccessData(array->parray, reinterpret_cast<void**>(&data));
    std::fill(data, data + count, kUntouched);
    SafeArrayUnaccessData(array->parray);
  }
  return array;
}

// Reads the data as floats, so the array must hold VT_R4. The vector counts from 0 whatever the
// array's lower bound: for bounds -5 to 194, out[0] is element -5.
std::vector<float> Elements(const VARIANT& array) {
  LONG low = 0, high = -1;
  SafeArrayGetLBound(array.parray, 1, &low);
  SafeArrayGetUBound(array.parray, 1, &high);
  float* data = nullptr;
  SafeArrayAccessData(array.parray, reinterpret_cast<void**>(&data));
  std::vector<float> out(data, data + (high - low + 1));
  SafeArrayUnaccessData(array.parray);
  return out;
}

class CopyBufferTest : public ControlTest {
 protected:
  // The clock must pass the full second: at 999 ms the buffer still counts as filling and a copy
  // answers 21.
  void FillBuffer() {
    StartAcquisition();
    Elapse(1s);
  }
};

// low and count shape the array, first and last are the range asked for. copied is the smaller of
// that range's length and the 100 samples the buffer holds.
struct CopyCase {
  LONG low;
  ULONG count;
  LONG first, last;
  // Element index (array's own numbering) that receives sample 0, and how many samples go in.
  LONG firstSampleAt;
  LONG copied;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from ControlTest.
class CopiesTest : public CopyBufferTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopiesTest, FillsElementsFromFirstAndNothingPastTheSamples) {
  const CopyCase& c = GetParam();
  FillBuffer();
  auto array = MakeArray(VT_R4, c.low, c.count);
  // Starts at -1, which is no result code, so a call that leaves it unwritten cannot pass for
  // success.
  LONG result = -1;
  ASSERT_EQ(CopyBuffer(0, c.first, c.last, *array.get(), VT_R4, 0.0f, 0.0f, &result), S_OK);
  EXPECT_EQ(result, 0) << Message();
  EXPECT_EQ(GetInteger(dispid::Res_result), 0);
  // The sum is taken in 64 bits because it passes the LONG range before the 1 comes off:
  // 2147483638 + 10 is 2147483648, and only then 2147483647.
  EXPECT_THAT(Message(), HasSubstr(std::to_string(c.copied) + " samples of buffer 0 copied to elements " +
                                   std::to_string(c.firstSampleAt) + " to " +
                                   std::to_string(std::int64_t{c.firstSampleAt} + c.copied - 1)));

  const std::vector<float> elements = Elements(*array.get());
  for (LONG i = 0; i < static_cast<LONG>(c.count); ++i) {
    const LONG index = c.low + i;
    // Turns an array index into a sample number. With first 10, element 0 gives -10 and stays
    // untouched, while element 10 gives 0 and holds the first sample.
    const LONG sample = index - c.firstSampleAt;
    if (sample >= 0 && sample < c.copied)
      EXPECT_EQ(elements[i], PredictedSample(sample, 0.01)) << "element " << index;
    else
      EXPECT_EQ(elements[i], kUntouched) << "element " << index;
  }
}

// In the row from -5 to 194, elements -5 to 94 take samples 0 to 99, and 95 to 194 keep the
// marker. In the row that asks for element 100 alone, that element receives sample 0, not sample
// 100: samples are counted from the start of the range, not by array index.
INSTANTIATE_TEST_SUITE_P(Ranges, CopiesTest,
                         ::testing::Values(CopyCase{0, 101, 0, 100, 0,
                                                    100},  // the program's call: element 100 has no sample
                                           CopyCase{0, 101, 0, 9, 0, 10}, CopyCase{0, 101, 10, 19, 10, 10},
                                           CopyCase{0, 50, 0, 49, 0, 50}, CopyCase{1, 101, 1, 101, 1, 100},
                                           CopyCase{-5, 200, -5, 194, -5, 100}, CopyCase{0, 101, 100, 100, 100, 1},
                                           // Arrays at the ends of the 32-bit index range.
                                           CopyCase{kLongMax - 9, 10, kLongMax - 9, kLongMax, kLongMax - 9, 10},
                                           CopyCase{kLongMin, 20, kLongMin, kLongMin + 19, kLongMin, 20}),
                         [](const auto& info) {
                           const CopyCase& c = info.param;
                           // GoogleTest allows only letters, digits and underscores in a case
                           // name, so a bound such as -5 cannot go in as plain digits. All four
                           // numbers take part to keep the names distinct.
                           return "Elements" + Spelled(c.first) + "To" + Spelled(c.last) + "Of" + Spelled(c.count) +
                                  "From" + Spelled(c.low);
                         });

// The defaults describe a call that is accepted, so each row names only what it spoils.
// elementType is what the array really holds, type is what the caller claims; VT_R4 is 4 and VT_I2
// is 2.
struct CheckCase {
  const char* name;
  SHORT bufIndex = 0;
  LONG first = 0, last = 100;
  VARTYPE elementType = VT_R4;
  LONG low = 0;
  ULONG count = 101;
  LONG type = 4;
  FLOAT p1 = 0, p2 = 0;
  LONG result;
  const char* message;
};

// GoogleTest finds this by argument lookup; without it a failing row would be printed as raw
// bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class ChecksTest : public CopyBufferTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(ChecksTest, RefusesWithResultCodeAndLeavesTheArray) {
  const CheckCase& c = GetParam();
  // The buffer is full, so a refusal comes from the argument under test and not from missing
  // samples, which would answer 21.
  FillBuffer();
  auto array = MakeArray(c.elementType, c.low, c.count);
  LONG result = -1;
  ASSERT_EQ(CopyBuffer(c.bufIndex, c.first, c.last, *array.get(), c.type, c.p1, c.p2, &result), S_OK);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(GetInteger(dispid::Res_result), c.result);
  EXPECT_THAT(Message(), HasSubstr(c.message));
  // Elements cannot read the array of shorts: 101 shorts take 202 bytes, and as floats it would
  // read 404.
  if (c.elementType == VT_R4) {
    for (float e : Elements(*array.get())) ASSERT_EQ(e, kUntouched);
  }
}

// Result 20 is for the buffer index, 22 for the type, 23 for the range and 24 for scaling.
// ArrayFromOne keeps 101 elements but moves the bounds to 1 to 101, so the default first of 0
// falls outside.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ChecksTest,
    ::testing::Values(
        CheckCase{.name = "BufferIndex1", .bufIndex = 1, .result = 20, .message = "Buffer 1 does not exist"},
        CheckCase{.name = "NegativeBufferIndex", .bufIndex = -1, .result = 20, .message = "Buffer -1 does not exist"},
        CheckCase{.name = "TypeShort", .type = 2, .result = 22, .message = "Array type 2 is not supported"},
        CheckCase{.name = "ArrayOfShorts", .elementType = VT_I2, .result = 22, .message = "holds type 2, not singles"},
        CheckCase{.name = "FirstBelowBounds",
                  .first = -1,
                  .result = 23,
                  .message = "Elements -1 to 100 do not lie inside the array's bounds 0 to 100"},
        CheckCase{.name = "LastAboveBounds", .last = 101, .result = 23, .message = "bounds 0 to 100"},
        CheckCase{.name = "FirstAfterLast", .first = 6, .last = 5, .result = 23, .message = "Elements 6 to 5"},
        CheckCase{.name = "SmallArray", .count = 50, .result = 23, .message = "bounds 0 to 49"},
        CheckCase{.name = "ArrayFromOne", .low = 1, .result = 23, .message = "bounds 1 to 101"},
        CheckCase{.name = "Scale", .p1 = 1.0f, .result = 24, .message = "Scaling 1, 0 is not supported"},
        CheckCase{.name = "Offset", .p2 = -0.5f, .result = 24, .message = "Scaling 0, -0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes the control through four states in turn, with one array for all of them, so the loop at
// the end shows that none of the refused calls wrote to it.
TEST_F(CopyBufferTest, NothingToCopyBeforeTheBufferIsFull) {
  auto array = MakeArray(VT_R4, 0, 101);
  LONG result = -1;
  WriteInitialise(0);
  ASSERT_EQ(Refresh(), 0);
  ASSERT_EQ(CopyBuffer(0, 0, 100, *array.get(), 4, 0, 0, &result), S_OK);
  EXPECT_EQ(result, 21);
  EXPECT_THAT(Message(), HasSubstr("Buffer 0 holds no samples"));

  WritePacedStart();
  ASSERT_EQ(Refresh(), 0);
  // One millisecond short of the second that fills the buffer.
  Elapse(999ms);
  ASSERT_EQ(CopyBuffer(0, 0, 100, *array.get(), 4, 0, 0, &result), S_OK);
  EXPECT_EQ(result, 21) << "copied from a buffer still filling";

  PutI4(dispid::Req_op, 1);
  ASSERT_EQ(Refresh(), 0);
  // Together with the 999 ms before, enough time for the buffer to have filled had the task gone
  // on.
  Elapse(1s);
  ASSERT_EQ(CopyBuffer(0, 0, 100, *array.get(), 4, 0, 0, &result), S_OK);
  EXPECT_EQ(result, 21) << "copied from a stopped task";

  // Takes effect without a Refresh. There are still no samples, yet the answer is 1 and not 21, so
  // the driver is checked first.
  PutText(dispid::Req_DLL_name, u"");
  ASSERT_EQ(CopyBuffer(0, 0, 100, *array.get(), 4, 0, 0, &result), S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Message(), "Driver not loaded");
  for (float e : Elements(*array.get())) ASSERT_EQ(e, kUntouched);
}

TEST_F(CopyBufferTest, TakesTheArrayByValueOrByReference) {
  FillBuffer();
  enum class Form { Value, ArrayByReference, VariantByReference };
  for (Form form : {Form::Value, Form::ArrayByReference, Form::VariantByReference}) {
    auto array = MakeArray(VT_R4, 0, 101);
    SAFEARRAY* held = array->parray;
    VARIANT arg;
    VariantInit(&arg);
    if (form == Form::Value) {
      // A shallow copy that shares the SAFEARRAY. Calling VariantClear on arg would destroy the
      // array that the other variant still points to.
      arg = *array.get();
    } else if (form == Form::ArrayByReference) {
      arg.vt = VT_ARRAY | VT_R4 | VT_BYREF;
      // Points at the local pointer, which has to outlive the call.
      arg.pparray = &held;
    } else {
      arg.vt = VT_VARIANT | VT_BYREF;
      arg.pvarVal = array.get();
    }
    VARIANT args[] = {com::MakeVariantI2(0), com::MakeVariantI4(0), com::MakeVariantI4(100), arg,
                      com::MakeVariantI4(4), com::MakeVariantR4(0), com::MakeVariantR4(0)};
    com::unique_variant result;
    ASSERT_EQ(com::InvokeMethod(control(), dispid::CopyBufferToArray, args, result.get()), S_OK);
    EXPECT_EQ(result->lVal, 0);
    // With first at 0, element 25 holds sample 25. Its value differs from the marker, so this also
    // proves that the copy reached the caller's own array.
    EXPECT_EQ(Elements(*array.get())[25], 5.0f) << static_cast<int>(form);
  }
}

TEST_F(CopyBufferTest, SomethingElseThanAnArrayIsATypeMismatch) {
  FillBuffer();
  VARIANT empty;
  VariantInit(&empty);
  com::InvokeFailure failure;
  LONG result = -1;
  EXPECT_EQ(CopyBuffer(0, 0, 100, empty, 4, 0, 0, &result, &failure), DISP_E_TYPEMISMATCH);
  // The array is the fourth of seven arguments, so its index is 3 counted from either end.
  EXPECT_EQ(failure.argErr, 3u);

  VARIANT number = com::MakeVariantI4(5);
  VARIANT args[] = {com::MakeVariantI2(0), com::MakeVariantI4(0), com::MakeVariantI4(100), number,
                    com::MakeVariantI4(4), com::MakeVariantR4(0), com::MakeVariantR4(0)};
  com::unique_variant value;
  EXPECT_EQ(com::InvokeMethod(control(), dispid::CopyBufferToArray, args, value.get(), &failure), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(failure.argErr, 3u);

  // An array variant without an array is a value, and a wrong one.
  VARIANT noArray;
  VariantInit(&noArray);
  // The type says array of singles, so the call gets past the type mismatch above, and the null
  // pointer is reported as result 22 with S_OK.
  noArray.vt = VT_ARRAY | VT_R4;
  noArray.parray = nullptr;
  EXPECT_EQ(CopyBuffer(0, 0, 100, noArray, 4, 0, 0, &result), S_OK);
  EXPECT_EQ(result, 22);
  EXPECT_THAT(Message(), HasSubstr("No one-dimensional array"));
}

}  // namespace
}  // namespace quorvane::sr::testing
