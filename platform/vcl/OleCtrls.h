// SPDX-License-Identifier: MIT
#pragma once
// The host of an ActiveX control, declared in its own header.

#include "platform/vcl/OleControl.h"
