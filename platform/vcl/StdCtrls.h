// SPDX-License-Identifier: MIT
#pragma once
// The standard controls, each declared in its own header: labels, push
// buttons, list boxes and combo boxes.

#include "platform/vcl/Button.h"
#include "platform/vcl/ComboBox.h"
#include "platform/vcl/Label.h"
#include "platform/vcl/ListBox.h"
