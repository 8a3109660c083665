// SPDX-License-Identifier: MIT
#include "app/MainForm.h"

#include <cstddef>
#include <string_view>

// The stored layout, embedded at build time from MainForm.dfm.
extern const char MainFormLayout[];
// Gives the string_view in the constructor its length, so the layout needs no terminating zero.
extern const std::size_t MainFormLayout_size;

TfrmTessmir* frmTessmir = nullptr;

TfrmTessmir::TfrmTessmir(TComponent* AOwner) : TForm(AOwner) {
  // The published section: what the layout may name.
  PublishField("SR_DI", SR_DI);
  PublishField("Init", Init);
  PublishField("lblValue", lblValue);
  PublishField("cmdReadDI", cmdReadDI);
  PublishField("SR_AI", SR_AI);
  PublishField("cmdReadAI", cmdReadAI);
  PublishField("ListBox1", ListBox1);
  PublishField("Label1", Label1);
  PublishField("cmbDeviceNumber", cmbDeviceNumber);
  PublishField("Label2", Label2);
  PublishField("lblStatus", lblStatus);
  PublishField("Label3", Label3);
  PublishField("BitBtn1", BitBtn1);
  // The layout refers to handlers by these strings, so renaming a method in C++ must not change
  // its string unless the layout changes too.
  PublishMethod("InitClick", &TfrmTessmir::InitClick);
  PublishMethod("cmdReadDIClick", &TfrmTessmir::cmdReadDIClick);
  PublishMethod("cmdReadAIClick", &TfrmTessmir::cmdReadAIClick);
  PublishMethod("SRBufferFilled", &TfrmTessmir::SRBufferFilled);
  PublishMethod("SRCriticalError", &TfrmTessmir::SRCriticalError);
  PublishMethod("SRDataLost", &TfrmTessmir::SRDataLost);
  PublishMethod("FormCreate", &TfrmTessmir::FormCreate);
  PublishMethod("UnloadDriver", &TfrmTessmir::UnloadDriver);

  // Comes after all the publishing, since the layout may name any of those fields and methods.
  ReadLayout(std::string_view(MainFormLayout, MainFormLayout_size), "MainForm.dfm");
}

void TfrmTessmir::FormCreate(TObject* /*Sender*/) {
  // InitClick sends the selected index as the device number, not the text, so each number must sit
  // at its own index: "3" is entry 3.
  for (const char* number : {"0", "1", "2", "3", "4", "5"}) cmbDeviceNumber->Items()->Add(number);
  cmbDeviceNumber->SetItemIndex(0);
}
