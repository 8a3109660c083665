// The program's entry: initialise the application, create the main window,
// run until it is closed.
#include "app/MainForm.h"
#include "platform/vcl/Forms.h"

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  return Application->Execute([] {
    Application->Initialize();
    Application->CreateForm(frmTessmir);
    Application->Run();
  });
}
