#include "acquisition/StatusLine.h"

#include "platform/com/Bstr.h"

void ShowControlMessage(TQuorvaneSR& control, TLabel& status) { status.SetCaption(com::ToUtf8(control.Get_Message())); }

bool RequestSucceededElseShowMessage(TQuorvaneSR& control, TLabel& status) {
  if (control.Get_Res_result() == 0) return true;
  ShowControlMessage(control, status);
  return false;
}
