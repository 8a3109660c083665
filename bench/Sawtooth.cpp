// SPDX-License-Identifier: MIT
#include "bench/Sawtooth.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

// Phases are sought from the first samples that match: a lost or wrong first
// sample still lets the rest be fitted.
constexpr std::size_t kAnchors = 8;

std::uint64_t TimeOf(std::uint64_t phaseUs, std::size_t k, std::uint32_t samplePeriodUs, std::uint32_t periodUs) {
  return (phaseUs + static_cast<std::uint64_t>(k) * samplePeriodUs) % periodUs;
}

}  // namespace

std::uint32_t Sawtooth::Code(std::uint64_t timeUs) const noexcept {
  // The driver's steps: the amplitude in codes, rounded down, then the ramp
  // about the middle code, clamped at both ends of the converter.
  const auto span = static_cast<std::uint64_t>(rangeMaxUv - rangeMinUv);
  const std::uint64_t amplitude = static_cast<std::uint64_t>(maxdata) * amplitudeUv / span;
  std::uint64_t value = timeUs * (amplitude * 2) / periodUs + maxdata / 2;
  if (value < amplitude) return 0;
  value -= amplitude;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, maxdata));
}

std::uint32_t Sawtooth::CodeOfVolts(float volts) const noexcept {
  const double low = static_cast<double>(rangeMinUv) / 1e6;
  const double high = static_cast<double>(rangeMaxUv) / 1e6;
  const double code = std::round((static_cast<double>(volts) - low) * maxdata / (high - low));
  return static_cast<std::uint32_t>(std::clamp(code, 0.0, static_cast<double>(maxdata)));
}

std::optional<SawtoothFit> FitSawtooth(const Sawtooth& wave, std::span<const std::uint32_t> codes,
                                       std::uint32_t samplePeriodUs) {
  if (codes.empty() || samplePeriodUs == 0 || wave.periodUs == 0) return std::nullopt;
  SawtoothFit best{0, codes.size(), 0};
  for (std::size_t anchor = 0; anchor < std::min(kAnchors, codes.size()) && best.mismatches > 0; ++anchor) {
    for (std::uint32_t phase = 0; phase < wave.periodUs; ++phase) {
      if (wave.Code(TimeOf(phase, anchor, samplePeriodUs, wave.periodUs)) != codes[anchor]) continue;
      SawtoothFit fit{phase, 0, 0};
      for (std::size_t k = 0; k < codes.size() && fit.mismatches < best.mismatches; ++k) {
        if (wave.Code(TimeOf(phase, k, samplePeriodUs, wave.periodUs)) == codes[k]) continue;
        if (fit.mismatches++ == 0) fit.firstMismatch = k;
      }
      if (fit.mismatches < best.mismatches) best = fit;
      if (best.mismatches == 0) break;
    }
  }
  return best;
}

}  // namespace bench
