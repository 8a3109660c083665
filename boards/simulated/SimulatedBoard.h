// SPDX-License-Identifier: MIT
#pragma once
// The simulated board: a device that answers like a real one, with values
// that can be predicted. Its digital port reads a switch bank set when the
// control is created; channel 0 carries a sine, the others are grounded; a
// 12-bit converter turns volts into codes.

#include <cstdint>
#include <optional>

#include "boards/interface/Board.h"

namespace quorvane::sr {

class SimulatedBoard final : public Board {
 public:
  static constexpr LONG kMinPeriodTicks = 10;  // 100 000 samples per second
  static constexpr SHORT kAnalogChannels = 8;
  static constexpr int kConverterCodes = 4096;  // 12 bits

  explicit SimulatedBoard(BYTE digitalInput) : digitalInput_(digitalInput) {}

  Outcome Open() override;
  BoardLimits Limits() const noexcept override { return {kAnalogChannels, kMinPeriodTicks}; }
  Outcome ReadDigital(BYTE* value) override;
  Outcome Start(com::Apartment& apartment, SHORT number, const TaskSetup& setup, TaskEvents& events,
                std::unique_ptr<Task>* task) override;

  // The volts on an analog channel, seconds after a task started: channel 0
  // carries a 5 V, 1 Hz sine; the others are grounded.
  static double ChannelVolts(SHORT channel, double seconds) noexcept;

  // The converter: the nearest of 4096 codes over the range (halves away
  // from zero), clamped to the range's ends, and back to volts.
  static std::uint16_t ToCode(double volts, const InputRange& range) noexcept;
  static float ToVolts(std::uint16_t code, const InputRange& range) noexcept;

 private:
  BYTE digitalInput_;
};

}  // namespace quorvane::sr
