// SPDX-License-Identifier: MIT
#pragma once
// Push buttons with a glyph beside their caption, declared in its own header.

#include "platform/vcl/BitBtn.h"
