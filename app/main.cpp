// SPDX-License-Identifier: MIT
// The program's entry: answer --help or --version, or else initialise the
// application, create the main window, run until it is closed.
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "platform/vcl/Forms.h"

int main(int argc, char** argv) {
  if (const std::optional<int> answered = AnswerStandardOptions(argc, argv)) return *answered;
  TApplication application(argc, argv);
  return Application->Execute([] {
    Application->Initialize();
    Application->CreateForm(frmTessmir);
    Application->Run();
  });
}
