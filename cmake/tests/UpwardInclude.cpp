// SPDX-License-Identifier: MIT
// Compiled against the sample and digital texts only: the window above them
// must stay out of sight.
#include "app/MainForm.h"
