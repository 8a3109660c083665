// SPDX-License-Identifier: MIT
#include "boards/simulated/SimulatedBoard.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "boards/simulated/PacedTask.h"

namespace quorvane::sr {
namespace {

// Supplies predictable values in place of hardware. Start hands the acquisition to a PacedTask,
// which calls back into the static functions here. ChannelVolts and ToCode make its stored codes,
// and ToVolts converts them when the samples are copied out.
constexpr double kSineVolts = 5.0;
constexpr double kSineHz = 1.0;

}  // namespace

Outcome SimulatedBoard::Open() { return Outcome::Success({}); }

Outcome SimulatedBoard::ReadDigital(BYTE* value) {
  *value = digitalInput_;
  return Outcome::Success({});
}

Outcome SimulatedBoard::Start(com::Apartment& apartment, SHORT number, const TaskSetup& setup, TaskEvents& events,
                              std::unique_ptr<Task>* task) {
  *task = std::make_unique<PacedTask>(apartment, number, setup, events);
  return Outcome::Success({});
}

double SimulatedBoard::ChannelVolts(SHORT channel, double seconds) noexcept {
  if (channel != 0) return 0.0;
  return kSineVolts * std::sin(2 * std::numbers::pi * kSineHz * seconds);
}

std::uint16_t SimulatedBoard::ToCode(double volts, const InputRange& range) noexcept {
  // From -5 to 5 V, 0 V gives code 2048. 5 V gives 4096, one past the last code, so the clamp
  // makes it 4095, which reads back as about 4.9976 V.
  const double code = std::round((volts - range.Low()) * kConverterCodes / range.Span());
  return static_cast<std::uint16_t>(std::clamp(code, 0.0, double{kConverterCodes - 1}));
}

float SimulatedBoard::ToVolts(std::uint16_t code, const InputRange& range) noexcept {
  return static_cast<float>(code * range.Span() / kConverterCodes + range.Low());
}

}  // namespace quorvane::sr
