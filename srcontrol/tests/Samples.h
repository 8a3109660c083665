// SPDX-License-Identifier: MIT
#pragma once
// What the board's documentation says a sample is: channel 0 carries
// 5 V * sin(2 pi * 1 Hz * t), t = k * period from the task's start; the
// 12-bit converter takes the nearest of 4096 codes over the range of the
// gain code and clamps at its ends.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quorvane::sr::testing {

inline float PredictedSample(int k, double periodSeconds, int gainCode = 4, int channel = 0) {
  const double gain = 1 << (gainCode % 4);
  const bool bipolar = gainCode >= 4;
  const double span = (bipolar ? 20.0 : 10.0) / gain;
  const double low = bipolar ? -span / 2 : 0.0;
  const double volts = channel == 0 ? 5.0 * std::sin(2 * std::numbers::pi * k * periodSeconds) : 0.0;
  const double code = std::clamp(std::round((volts - low) * 4096 / span), 0.0, 4095.0);
  return static_cast<float>(code * span / 4096 + low);
}

}  // namespace quorvane::sr::testing
