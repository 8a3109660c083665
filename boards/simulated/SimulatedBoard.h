#pragma once
// The simulated board behind the control: which devices are installed, the
// digital input port, the internal clock, the analog input ranges and the
// signals on the analog channels. Pure data and arithmetic; no timing here.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/com/Types.h"

namespace quorvane::sim {

// The settings the control reads from its environment when it is created.
struct BoardSettings {
  static constexpr BYTE kDefaultDigitalInput = 0xA5;

  std::vector<SHORT> devices{0};
  BYTE digitalInput = kDefaultDigitalInput;

  // QUORVANE_SR_DEVICES (comma-separated device numbers; empty: none) and
  // QUORVANE_SR_DI (0-255, decimal or 0x-hex). Entries that do not parse are
  // skipped, so a typo cannot install a device nobody asked for.
  static BoardSettings FromEnvironment();
  static std::vector<SHORT> ParseDevices(std::string_view text);
  static std::optional<BYTE> ParseDigitalInput(std::string_view text);
};

// An analog input range: a gain and whether it is bipolar.
struct InputRange {
  int gain = 1;
  bool bipolar = true;

  double Low() const noexcept { return bipolar ? -Span() / 2 : 0.0; }
  double Span() const noexcept { return (bipolar ? 20.0 : 10.0) / gain; }
};

class Board {
 public:
  static constexpr std::u16string_view kDriverName = u"qmb6080s";
  static constexpr SHORT kClockChannel = 253;
  static constexpr double kClockHz = 1e6;
  static constexpr std::int64_t kNanosecondsPerTick = 1000;
  static constexpr LONG kMinPeriodTicks = 10;  // 100 000 samples per second
  static constexpr SHORT kAnalogChannels = 8;
  static constexpr LONG kMaxSamples = 65536;
  static constexpr int kConverterCodes = 4096;  // 12 bits
  static constexpr BYTE kDigitalPorts = 1;

  explicit Board(BoardSettings settings);

  bool IsInstalled(SHORT device) const noexcept;
  const std::vector<SHORT>& devices() const noexcept { return settings_.devices; }
  BYTE ReadDigitalPort() const noexcept { return settings_.digitalInput; }

  // Gains 1, 2, 4, 8 are the unipolar ranges (codes 0-3); -1, -2, -4, -8 the
  // bipolar ranges of the same gains (codes 4-7).
  static std::optional<SHORT> GainToCode(float gain) noexcept;
  static std::optional<InputRange> RangeOfCode(LONG code) noexcept;

  // The volts on an analog channel, seconds after a task started: channel 0
  // carries a 5 V, 1 Hz sine; the others are grounded.
  static double ChannelVolts(SHORT channel, double seconds) noexcept;

  // The converter: the nearest of 4096 codes over the range (halves away
  // from zero), clamped to the range's ends, and back to volts.
  static std::uint16_t ToCode(double volts, const InputRange& range) noexcept;
  static float ToVolts(std::uint16_t code, const InputRange& range) noexcept;

 private:
  BoardSettings settings_;
};

}  // namespace quorvane::sim
