// SPDX-License-Identifier: MIT
#pragma once
// The waveform on analog input channel 0 of comedi's virtual board
// (comedi_test), computed in the driver's own integer steps, to check that a
// paced task's samples arrived whole and in order: sample k of a task paced
// at P microseconds is the sawtooth at (phase + k * P) modulo its period,
// where the phase is the driver's clock at the first conversion, unknown
// beforehand and found from the samples.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace bench {

struct Sawtooth {
  // The driver's defaults when it configures the board itself at boot.
  std::uint32_t amplitudeUv = 1'000'000;
  std::uint32_t periodUs = 100'000;
  std::uint32_t maxdata = 65535;
  // The range the samples were taken in, in microvolts as the driver holds it.
  std::int64_t rangeMinUv = -10'000'000;
  std::int64_t rangeMaxUv = 10'000'000;

  // The code the driver makes at timeUs into the period.
  std::uint32_t Code(std::uint64_t timeUs) const noexcept;
  // The code of a sample in volts as comedilib's comedi_to_phys made it,
  // and then a single.
  std::uint32_t CodeOfVolts(float volts) const noexcept;
};

struct SawtoothFit {
  std::uint32_t phaseUs = 0;      // of the first sample
  std::size_t mismatches = 0;     // samples that differ at that phase
  std::size_t firstMismatch = 0;  // the first of them (meaningless when none)
};

// The phase at which the most codes match, sample k taken at
// phase + k * samplePeriodUs; nothing for no codes or no sample period.
std::optional<SawtoothFit> FitSawtooth(const Sawtooth& wave, std::span<const std::uint32_t> codes,
                                       std::uint32_t samplePeriodUs);

}  // namespace bench
