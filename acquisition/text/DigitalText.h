// SPDX-License-Identifier: MIT
#pragma once
// The text of a digital input value as the value label shows it.

#include <cstdint>
#include <string>

// Its decimal text, with a minus for a negative value, cut (never rounded or
// clamped) after the fourth character: 12345 reads "1234", -2147483648 "-214".
// Independent of the locale.
std::string FormatDigitalValue(std::int32_t value);
