#pragma once
// The outcome of a request as the status line reports it.

#include "control/QuorvaneSR.h"
#include "platform/vcl/StdCtrls.h"

// The control's message for its last result, as the window's text.
void ShowControlMessage(TQuorvaneSR& control, TLabel& status);

// Reads the result code of the request just made. A non-zero one is the
// hardware's refusal, not an error: its message goes on the status line.
bool RequestSucceeded(TQuorvaneSR& control, TLabel& status);
