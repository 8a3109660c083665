// SPDX-License-Identifier: MIT
// The waveform check that says whether a large comedi task's samples all
// arrived: the driver's codes, the way back from volts, and the fit that
// must find every fault a lost, repeated or corrupted sample makes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/Sawtooth.h"

namespace {

using bench::FitSawtooth;
using bench::Sawtooth;

struct CodeCase {
  std::uint32_t amplitudeUv;
  std::uint64_t timeUs;
  std::uint32_t code;
};

// Worked by hand through the driver's integer steps: with 1 V in the
// +-10 V range the amplitude is 65535 * 1e6 / 2e7 = 3276 codes (rounded
// down), and the ramp runs from 32767 - 3276 to just under 32767 + 3276.
// With 12 V it exceeds the converter at both ends.
class SawtoothCode : public testing::TestWithParam<CodeCase> {};

TEST_P(SawtoothCode, FollowsTheDriversSteps) {
  Sawtooth wave;
  wave.amplitudeUv = GetParam().amplitudeUv;
  EXPECT_EQ(wave.Code(GetParam().timeUs), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Points, SawtoothCode,
                         testing::Values(CodeCase{1'000'000, 0, 29491}, CodeCase{1'000'000, 50'000, 32767},
                                         CodeCase{1'000'000, 99'999, 36042},
                                         // 15 us is the first step up: 15 * 6552 / 100000 rounds to 0, 16 to 1
                                         CodeCase{1'000'000, 15, 29491}, CodeCase{1'000'000, 16, 29492},
                                         CodeCase{12'000'000, 0, 0}, CodeCase{12'000'000, 99'999, 65535}),
                         [](const auto& info) {
                           return "Amplitude" + std::to_string(info.param.amplitudeUv / 1'000'000) + "VAt" +
                                  std::to_string(info.param.timeUs) + "us";
                         });

TEST(Sawtooth, CodesComeBackFromTheVoltsTheControlGives) {
  const Sawtooth wave;
  for (const std::uint32_t code : {0u, 1u, 29491u, 32767u, 32768u, 65534u, 65535u}) {
    // comedi_to_phys: the range's low end plus the code's share of its width, as a single.
    const auto volts = static_cast<float>(-10.0 + code * 20.0 / 65535.0);
    EXPECT_EQ(wave.CodeOfVolts(volts), code) << volts << " V";
  }
}

class SawtoothFit : public testing::Test {
 protected:
  static constexpr std::uint32_t kPeriodUs = 7;
  static constexpr std::uint32_t kPhaseUs = 98'765;  // the ramp wraps after a few samples

  std::vector<std::uint32_t> Acquired(std::size_t count) const {
    std::vector<std::uint32_t> codes;
    for (std::size_t k = 0; k < count; ++k) codes.push_back(wave.Code((kPhaseUs + k * kPeriodUs) % wave.periodUs));
    return codes;
  }

  Sawtooth wave;
};

TEST_F(SawtoothFit, FindsAPhaseThatExplainsEverySample) {
  const std::vector<std::uint32_t> codes = Acquired(40'000);
  const auto fit = FitSawtooth(wave, codes, kPeriodUs);
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->mismatches, 0u);
  EXPECT_EQ(wave.Code(fit->phaseUs), codes.front());
}

TEST_F(SawtoothFit, NamesTheFirstSampleThatDoesNotFollow) {
  struct Fault {
    const char* what;
    std::size_t at;
    int change;  // 0: the sample is lost, the rest move up one
  };
  for (const Fault fault :
       {Fault{"corrupted", 12'345, 1}, Fault{"corrupted first", 0, -7}, Fault{"corrupted last", 39'999, 3}}) {
    std::vector<std::uint32_t> codes = Acquired(40'000);
    codes[fault.at] = static_cast<std::uint32_t>(static_cast<int>(codes[fault.at]) + fault.change);
    const auto fit = FitSawtooth(wave, codes, kPeriodUs);
    ASSERT_TRUE(fit) << fault.what;
    EXPECT_EQ(fit->mismatches, 1u) << fault.what;
    EXPECT_EQ(fit->firstMismatch, fault.at) << fault.what;
  }
}

TEST_F(SawtoothFit, SeesALostOrRepeatedSample) {
  std::vector<std::uint32_t> lost = Acquired(40'000);
  lost.erase(lost.begin() + 20'000);
  std::vector<std::uint32_t> repeated = Acquired(40'000);
  repeated.insert(repeated.begin() + 20'000, repeated[20'000]);
  for (const auto* codes : {&lost, &repeated}) {
    const auto fit = FitSawtooth(wave, *codes, kPeriodUs);
    ASSERT_TRUE(fit);
    EXPECT_GT(fit->mismatches, 0u);
  }
}

TEST_F(SawtoothFit, HasNothingToFitWithoutSamplesOrAPeriod) {
  EXPECT_FALSE(FitSawtooth(wave, {}, kPeriodUs));
  EXPECT_FALSE(FitSawtooth(wave, Acquired(10), 0));
}

}  // namespace
