// SPDX-License-Identifier: MIT
#pragma once
// The text of one analog sample as the list shows it.

#include <string>

// The sample is taken as the single-precision value it was acquired as, and
// that value's exact magnitude is rounded to three decimals, a fourth digit of
// 5 or more rounding up. The sign of the sample decides the minus, so -0.0 and
// tiny negatives read "-0.000". Blanks pad the text to eight characters, and
// it is cut, not rounded, after ten. NaN and infinities read "Nan", "+Inf",
// "-Inf" (padded to eight); from 2^120 up the magnitude is written with two
// significant digits in exponent form, " 3.4E+0038". Independent of the locale.
std::string FormatSampleText(double x);
