// SPDX-License-Identifier: MIT
// The control's three methods besides Refresh: the conversions of a gain and
// a period, and the copy of a filled buffer into a program's array.
#include "srcontrol/ServiceRequestControl.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

#include "control/QuorvaneSRIds.h"
#include "platform/com/SafeArray.h"

namespace quorvane::sr {
namespace {

using std::to_string;

constexpr std::u16string_view kSource = u"QuorvaneSR";

// Without a precision, to_chars writes the shortest text that reads back as the same float, so
// 0.01f gives "0.01" and not its longer exact value. It adds no terminating zero, hence the end
// pointer.
std::string FloatText(float value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Answers a method's bad argument value as COM does: DISP_E_EXCEPTION with
// the reason in the EXCEPINFO.
HRESULT Refuse(EXCEPINFO* info, std::string description, std::string& traced) {
  // A caller may pass no EXCEPINFO; the reason then goes only to the trace text.
  if (info) {
    *info = EXCEPINFO{};
    info->scode = E_INVALIDARG;
    // release() hands the strings over to the structure, and whoever receives it frees them, as
    // COM requires.
    info->bstrSource = com::MakeBstr(kSource).release();
    info->bstrDescription = com::MakeBstrFromUtf8(description).release();
  }
  traced = std::move(description);
  return DISP_E_EXCEPTION;
}

// Gains 1, 2, 4, 8 are the unipolar ranges (codes 0-3); -1, -2, -4, -8 the
// bipolar ranges of the same gains (codes 4-7).
std::optional<SHORT> GainToCode(float gain) noexcept {
  // These values are exact in single precision, so == is reliable. A gain of -4 matches at i = 2
  // and gives code 6; 0, 3 and NaN match nothing.
  constexpr float kGains[] = {1, 2, 4, 8};
  for (SHORT i = 0; i < 4; ++i) {
    if (gain == kGains[i]) return i;
    if (gain == -kGains[i]) return static_cast<SHORT>(i + 4);
  }
  return std::nullopt;
}

}  // namespace

// An argument that cannot be read returns its own HRESULT, whereas a readable but unsupported gain
// goes through Refuse. The result is written only on success.
HRESULT ServiceRequestControl::ConvertGainToCode(const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo,
                                                 UINT* argErr, CallRecord& record) {
  FLOAT gain = 0;
  if (const HRESULT hr = args.Single(0, &gain, argErr); FAILED(hr)) return hr;
  const auto code = GainToCode(gain);
  if (!code)
    return Refuse(
        excepInfo,
        "The board has no gain of " + FloatText(gain) + ": its gains are 1, 2, 4 and 8, negative for the bipolar range",
        record.error);
  *out = com::MakeVariantI2(*code);
  return S_OK;
}

HRESULT ServiceRequestControl::ConvertPeriodToTicks(const Invocation& args, VARIANT* out, EXCEPINFO* excepInfo,
                                                    UINT* argErr, CallRecord& record) {
  SHORT channel = 0;
  FLOAT period = 0;
  if (const HRESULT hr = args.Short(0, &channel, argErr); FAILED(hr)) return hr;
  if (const HRESULT hr = args.Single(1, &period, argErr); FAILED(hr)) return hr;
  if (channel != kClockChannel)
    return Refuse(excepInfo, "Clock channel " + to_string(channel) + " is unknown: the board's clock is channel 253",
                  record.error);
  // NaN compares false with everything and would pass the test for <= 0, so isfinite has to catch
  // it.
  if (!std::isfinite(period) || period <= 0)
    return Refuse(excepInfo, "A period must be a positive number of seconds, not " + FloatText(period), record.error);
  // Single precision holds 0.01 as slightly less; the nearest tick is meant.
  const double ticks = std::round(static_cast<double>(period) * kClockHz);
  // Tested after rounding, so half a tick is enough: at 1 MHz, 0.6 microseconds becomes 1 tick and
  // passes, while 0.4 becomes 0 and is refused.
  if (ticks < 1)
    return Refuse(excepInfo, "A period of " + FloatText(period) + " s is less than one tick of the 1 MHz clock",
                  record.error);
  // Must precede the cast, because converting a double beyond LONG's range is undefined. The limit
  // of 2147483647 ticks is about 2147 seconds.
  if (ticks > std::numeric_limits<LONG>::max())
    return Refuse(excepInfo, "A period of " + FloatText(period) + " s is too long for the 1 MHz clock", record.error);
  *out = com::MakeVariantI4(static_cast<LONG>(ticks));
  return S_OK;
}

// Failures take two routes. Unreadable arguments return a failing HRESULT and leave the stored
// outcome alone. Anything found by check becomes an Outcome, which is stored in the control's
// properties and returned as the method's value, while the call itself gives S_OK.
HRESULT ServiceRequestControl::CopyBufferToArray(const Invocation& args, VARIANT* out, UINT* argErr,
                                                 CallRecord& record) {
  SHORT bufIndex = 0;
  LONG first = 0, last = 0, type = 0;
  SAFEARRAY* array = nullptr;
  FLOAT scale = 0, offset = 0;
  // Each read runs only if those before it succeeded, so argErr tells of the first bad argument.
  HRESULT hr = args.Short(0, &bufIndex, argErr);
  if (SUCCEEDED(hr)) hr = args.Long(1, &first, argErr);
  if (SUCCEEDED(hr)) hr = args.Long(2, &last, argErr);
  if (SUCCEEDED(hr)) hr = args.Array(3, &array, argErr);
  if (SUCCEEDED(hr)) hr = args.Long(4, &type, argErr);
  if (SUCCEEDED(hr)) hr = args.Single(5, &scale, argErr);
  if (SUCCEEDED(hr)) hr = args.Single(6, &offset, argErr);
  if (FAILED(hr)) return hr;

  // The first failing test decides the answer, and later ones rely on earlier ones: the copy uses
  // task_ without a further null test, and the bounds are read only once the array is known to
  // have one dimension.
  const auto check = [&]() -> Outcome {
    if (properties_.Text(dispid::Req_DLL_name).empty()) return DriverNotLoaded();
    if (bufIndex != 0)
      return {Result::NoSuchBuffer, "Buffer " + to_string(bufIndex) + " does not exist: a task fills buffer 0"};
    if (!task_ || task_->GetState() != Task::State::Filled) {
      std::string why = "no task has filled it";
      // A running task takes precedence over taskEnding_, the text that lost samples or a device
      // failure leave behind.
      if (TaskRunning())
        why = "AI task " + to_string(taskNumber_) + " is still running";
      else if (!taskEnding_.empty())
        why = taskEnding_;
      return {Result::NoSamples, "Buffer 0 holds no samples: " + why};
    }
    if (type != VT_R4)
      return {Result::BadArray, "Array type " + to_string(type) + " is not supported: the samples are singles (4)"};
    VARTYPE elements = VT_EMPTY;
    if (!array || FAILED(SafeArrayGetVartype(array, &elements)) || SafeArrayGetDim(array) != 1)
      return {Result::BadArray, "No one-dimensional array was given"};
    // The type argument is only the caller's claim. The array's real element type counts, since
    // the samples are written straight into its memory as floats.
    if (elements != VT_R4)
      return {Result::BadArray, "The array holds type " + to_string(elements) + ", not singles (4)"};
    LONG low = 0, high = 0;
    SafeArrayGetLBound(array, 1, &low);
    SafeArrayGetUBound(array, 1, &high);
    // Both ends are inclusive. Refusing first > last also guarantees that at least one element is
    // wanted below.
    if (first > last || first < low || last > high)
      return {Result::BadElements, "Elements " + to_string(first) + " to " + to_string(last) +
                                       " do not lie inside the array's bounds " + to_string(low) + " to " +
                                       to_string(high)};
    if (scale != 0 || offset != 0)
      return {Result::BadScaling, "Scaling " + FloatText(scale) + ", " + FloatText(offset) +
                                      " is not supported: pass 0.0 and 0.0 for volts"};

    const com::safearray_access<float> access(array);
    if (!access) return {Result::BadArray, "The array cannot be written"};
    // Indices in 64 bits: an array may start at LONG_MIN or end at LONG_MAX.
    const std::int64_t firstElement = std::int64_t{first} - low;
    // With bounds 1 to 100, first 11 and last 20, the copy starts 10 elements into the data and
    // wants 10. If the task supplies only 6, the message names elements 11 to 16.
    const auto wanted = static_cast<std::size_t>(std::int64_t{last} - first + 1);
    float* element = access.data() + firstElement;
    const std::size_t copied = task_->CopyVolts(std::span(element, wanted));
    return Outcome::Success(to_string(copied) + " samples of buffer 0 copied to elements " + to_string(first) + " to " +
                            to_string(std::int64_t{first} + static_cast<std::int64_t>(copied) - 1));
  };
  const Outcome outcome = check();
  SetOutcome(outcome, record);
  *out = com::MakeVariantI4(static_cast<LONG>(outcome.code));
  return S_OK;
}

}  // namespace quorvane::sr
