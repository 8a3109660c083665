// SPDX-License-Identifier: MIT
#pragma once
// Controls and windowed controls, each declared in its own header.

#include "platform/vcl/Control.h"
#include "platform/vcl/WinControl.h"
