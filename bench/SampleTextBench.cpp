// SPDX-License-Identifier: MIT
// What the text of one listed sample costs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "acquisition/text/SampleText.h"

namespace {

// The buffer a paced acquisition of channel 0 fills: a 5 V sine read back
// through the +-10 V range of the 12-bit converter, as singles.
std::vector<double> AcquiredSamples() {
  std::vector<double> samples;
  for (int k = 0; k < 100; ++k) {
    const double volts = 5.0 * std::sin(2.0 * M_PI * k / 100.0);
    const double code = std::round((volts + 10.0) * 4096.0 / 20.0);
    samples.push_back(static_cast<float>(code * 20.0 / 4096.0 - 10.0));
  }
  return samples;
}

void BM_SampleText(benchmark::State& state) {
  const std::vector<double> samples = AcquiredSamples();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatSampleText(samples[i]));
    i = (i + 1) % samples.size();
  }
}
BENCHMARK(BM_SampleText);

// The longest fixed-point texts and the exponent form do the most digit work.
void BM_SampleTextWide(benchmark::State& state) {
  const double values[] = {-123456.5, 1000000.0, 3.4028234663852886e38, 1.0e-30};
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(FormatSampleText(values[i]));
    i = (i + 1) % std::size(values);
  }
}
BENCHMARK(BM_SampleTextWide);

}  // namespace

BENCHMARK_MAIN();
