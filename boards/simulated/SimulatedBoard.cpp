#include "simulator/Board.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace quorvane::sim {
namespace {

constexpr double kSineVolts = 5.0;
constexpr double kSineHz = 1.0;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

template <class Int>
std::optional<Int> ParseWhole(std::string_view text, int base) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<SHORT> BoardSettings::ParseDevices(std::string_view text) {
  std::vector<SHORT> devices;
  while (true) {
    const std::size_t comma = text.find(',');
    const auto device = ParseWhole<SHORT>(Trim(text.substr(0, comma)), 10);
    if (device && *device >= 0 && std::find(devices.begin(), devices.end(), *device) == devices.end())
      devices.push_back(*device);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return devices;
}

std::optional<BYTE> BoardSettings::ParseDigitalInput(std::string_view text) {
  text = Trim(text);
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  if (hex) text.remove_prefix(2);
  return ParseWhole<BYTE>(text, hex ? 16 : 10);
}

BoardSettings BoardSettings::FromEnvironment() {
  BoardSettings settings;
  if (const char* devices = std::getenv("QUORVANE_SR_DEVICES")) settings.devices = ParseDevices(devices);
  if (const char* di = std::getenv("QUORVANE_SR_DI"))
    settings.digitalInput = ParseDigitalInput(di).value_or(kDefaultDigitalInput);
  return settings;
}

Board::Board(BoardSettings settings) : settings_(std::move(settings)) {}

bool Board::IsInstalled(SHORT device) const noexcept {
  return std::find(settings_.devices.begin(), settings_.devices.end(), device) != settings_.devices.end();
}

std::optional<SHORT> Board::GainToCode(float gain) noexcept {
  constexpr float kGains[] = {1, 2, 4, 8};
  for (SHORT i = 0; i < 4; ++i) {
    if (gain == kGains[i]) return i;
    if (gain == -kGains[i]) return static_cast<SHORT>(i + 4);
  }
  return std::nullopt;
}

std::optional<InputRange> Board::RangeOfCode(LONG code) noexcept {
  if (code < 0 || code > 7) return std::nullopt;
  return InputRange{1 << (code % 4), code >= 4};
}

double Board::ChannelVolts(SHORT channel, double seconds) noexcept {
  if (channel != 0) return 0.0;
  return kSineVolts * std::sin(2 * std::numbers::pi * kSineHz * seconds);
}

std::uint16_t Board::ToCode(double volts, const InputRange& range) noexcept {
  const double code = std::round((volts - range.Low()) * kConverterCodes / range.Span());
  return static_cast<std::uint16_t>(std::clamp(code, 0.0, double{kConverterCodes - 1}));
}

float Board::ToVolts(std::uint16_t code, const InputRange& range) noexcept {
  return static_cast<float>(code * range.Span() / kConverterCodes + range.Low());
}

}  // namespace quorvane::sim
