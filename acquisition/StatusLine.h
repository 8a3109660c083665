// SPDX-License-Identifier: MIT
#pragma once
// The outcome of a request as the status line reports it.

#include <string>

class TLabel;
class TQuorvaneSR;

// The control's message for its last result, as the window's text.
std::string ControlMessage(TQuorvaneSR& control);
void ShowControlMessage(TQuorvaneSR& control, TLabel& status);

// Whether the request just made succeeded, by its result code; when it did
// not, shows the control's message on the status line. A non-zero code is the
// hardware's refusal, not an error, so nothing is thrown.
bool RequestSucceededElseShowMessage(TQuorvaneSR& control, TLabel& status);
