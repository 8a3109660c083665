// SPDX-License-Identifier: MIT
// One read of digital input channel 0 on the connection SR_DI holds.

#include "acquisition/StatusLine.h"
#include "acquisition/text/DigitalText.h"
#include "app/MainForm.h"
#include "control/QuorvaneSRIds.h"

namespace code = quorvane::code;

void TfrmTessmir::cmdReadDIClick(TObject* /*Sender*/) {
  // A single digital read of one channel from channel 0, no buffer. All
  // eleven go out every time: nothing is assumed of what the control kept.
  SR_DI->Set_Req_op(code::OpStart);
  SR_DI->Set_Req_subsystem(code::SubsystemDigitalInput);
  SR_DI->Set_Req_mode(code::ModeSingleValue);
  SR_DI->Set_Evt_Tim_type(code::TimingNone);
  SR_DI->Set_Evt_Str_type(code::StartNone);
  SR_DI->Set_Evt_Stp_type(code::StopNone);
  SR_DI->Set_Sel_chan_N(1);
  SR_DI->Set_Sel_chan_start(0);
  SR_DI->Set_Sel_chan_startGainCode(0);
  SR_DI->Set_Sel_buf_N(0);
  SR_DI->Set_Sel_chan_format(code::FormatRaw);
  SR_DI->Refresh();
  if (!RequestSucceededElseShowMessage(*SR_DI, *lblStatus)) return;

  lblValue->SetCaption(FormatDigitalValue(SR_DI->Get_Res_Sta_ioValue()));
  lblStatus->SetCaption("DI Channel Read");
}
