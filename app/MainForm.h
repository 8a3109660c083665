// SPDX-License-Identifier: MIT
#pragma once
// The program's one window. Its controls and their settings come from the
// stored layout MainForm.dfm; its handlers are defined beside it, a file for
// each operation (DriverSession.cpp, DigitalRead.cpp, AnalogAcquisition.cpp).

#include "control/QuorvaneSR.h"
#include "platform/com/Variant.h"
#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

class TfrmTessmir : public TForm {
 public:
  TQuorvaneSR* SR_DI = nullptr;
  TButton* Init = nullptr;
  TLabel* lblValue = nullptr;
  TButton* cmdReadDI = nullptr;
  TQuorvaneSR* SR_AI = nullptr;
  TButton* cmdReadAI = nullptr;
  TListBox* ListBox1 = nullptr;
  TLabel* Label1 = nullptr;
  TComboBox* cmbDeviceNumber = nullptr;
  TLabel* Label2 = nullptr;
  TLabel* lblStatus = nullptr;
  TLabel* Label3 = nullptr;
  TBitBtn* BitBtn1 = nullptr;

  // The array of the latest filled buffer; empty until the first one.
  com::unique_variant SampleBuffer;

  void InitClick(TObject* Sender);
  void cmdReadDIClick(TObject* Sender);
  void cmdReadAIClick(TObject* Sender);
  void SRBufferFilled(TObject* Sender, SHORT& task, SHORT& device, SHORT& subsystem, SHORT& mode, SHORT& bufIndex);
  void SRCriticalError(TObject* Sender, SHORT& task, SHORT& device, SHORT& subsystem, SHORT& mode);
  void SRDataLost(TObject* Sender, SHORT& task, SHORT& device, SHORT& subsystem, SHORT& mode, LONG& bufIndex,
                  LONG& bufElement);
  void FormCreate(TObject* Sender);
  void UnloadDriver(TObject* Sender);

  explicit TfrmTessmir(TComponent* AOwner);
};

extern TfrmTessmir* frmTessmir;
