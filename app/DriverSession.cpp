// SPDX-License-Identifier: MIT
// Opening the board's driver on SR_DI, handing the connection to SR_AI, and
// releasing both at the end.

#include "acquisition/StatusLine.h"
#include "app/MainForm.h"
#include "control/QuorvaneSRIds.h"

namespace code = quorvane::code;

void TfrmTessmir::InitClick(TObject* /*Sender*/) {
  // Open the named driver and initialise the device. Refresh only once every
  // field is written.
  SR_DI->Set_Req_DLL_name(quorvane::kDriverName);
  SR_DI->Set_Req_device(static_cast<SHORT>(cmbDeviceNumber->ItemIndex()));
  SR_DI->Set_Req_subsystem(code::SubsystemBoard);
  SR_DI->Set_Req_mode(code::ModeNone);
  SR_DI->Set_Req_op(code::OpInitialise);
  SR_DI->Refresh();
  if (!RequestSucceededElseShowMessage(*SR_DI, *lblStatus)) return;

  // What SR_DI reports now, not what was written: the control may have
  // adjusted either.
  SR_AI->Set_Req_DLL_name(SR_DI->Get_Req_DLL_name());
  SR_AI->Set_Req_device(SR_DI->Get_Req_device());
  lblStatus->SetCaption("Board initialized OK");
  cmdReadAI->SetEnabled(true);
  cmdReadDI->SetEnabled(true);
}

void TfrmTessmir::UnloadDriver(TObject* /*Sender*/) {
  // The stop goes out with whatever SR_AI last received; its outcome is not
  // read. An empty driver name unloads the driver.
  SR_AI->Set_Req_op(code::OpStop);
  SR_AI->Refresh();
  SR_AI->Set_Req_DLL_name({});
  SR_DI->Set_Req_DLL_name({});
}
