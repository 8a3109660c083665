// SPDX-License-Identifier: MIT
#pragma once
// Colours and fonts, each declared in its own header.

#include "platform/vcl/Color.h"
#include "platform/vcl/Font.h"
