// SPDX-License-Identifier: MIT
// One read of digital input channel 0 on the connection SR_DI holds.

#include "acquisition/StatusLine.h"
#include "acquisition/text/DigitalText.h"
#include "app/MainForm.h"

void TfrmTessmir::cmdReadDIClick(TObject* /*Sender*/) {
  // Subsystem 3, mode 1: a single digital read of one channel from channel
  // 0, no buffer. All eleven go out every time: nothing is assumed of what
  // the control kept.
  SR_DI->Set_Req_op(0);
  SR_DI->Set_Req_subsystem(3);
  SR_DI->Set_Req_mode(1);
  SR_DI->Set_Evt_Tim_type(0);
  SR_DI->Set_Evt_Str_type(0);
  SR_DI->Set_Evt_Stp_type(0);
  SR_DI->Set_Sel_chan_N(1);
  SR_DI->Set_Sel_chan_start(0);
  SR_DI->Set_Sel_chan_startGainCode(0);
  SR_DI->Set_Sel_buf_N(0);
  SR_DI->Set_Sel_chan_format(0);
  SR_DI->Refresh();
  if (!RequestSucceededElseShowMessage(*SR_DI, *lblStatus)) return;

  lblValue->SetCaption(FormatDigitalValue(SR_DI->Get_Res_Sta_ioValue()));
  lblStatus->SetCaption("DI Channel Read");
}
