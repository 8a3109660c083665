// SPDX-License-Identifier: MIT
// The probe's one source: its target links the sample and digital texts
// only, so this include of the window above them is the breach the include
// check must name.
#include "app/MainForm.h"
