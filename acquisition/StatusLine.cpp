// SPDX-License-Identifier: MIT
#include "acquisition/StatusLine.h"

#include "control/QuorvaneSR.h"
#include "platform/com/Bstr.h"
#include "platform/vcl/Label.h"

// Puts a control's last result on the status line: RequestSucceededElseShowMessage reads the
// result code first, and a zero code leaves the label's caption as it was.
std::string ControlMessage(TQuorvaneSR& control) { return com::ToUtf8(control.Get_Message()); }

void ShowControlMessage(TQuorvaneSR& control, TLabel& status) { status.SetCaption(ControlMessage(control)); }

bool RequestSucceededElseShowMessage(TQuorvaneSR& control, TLabel& status) {
  if (control.Get_Res_result() == 0) return true;
  ShowControlMessage(control, status);
  return false;
}
