// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: the label an operator reads as the name of a
// control that shows no caption of its own.

#include <string>

class TControl;
class TLabel;

namespace vcl {

// The label that says what control is, as the operator reads the form: one
// with a caption, in the same parent, just above the control and over it,
// or just left of it on its line, no further from it than a line of its
// own text; the nearest such. nullptr when there is none.
TLabel* LabelBeside(const TControl& control);

// A caption as a name: without its mnemonic ampersands, and without the
// colon and the spaces that end it ("Device Number : " names "Device Number").
std::string NameOfCaption(const std::string& caption);

}  // namespace vcl
