// SPDX-License-Identifier: MIT
#include "app/tests/MainFormFixture.h"

#include <QCoreApplication>
#include <QTimer>

#include <exception>
#include <ostream>

// Runs the program's main window inside a test, by one of two routes. StartProgram creates the
// application, the registration and the window and stops short of the message loop, which RunLoop
// can then run; RunEntry goes through the whole entry in a single call. Both refuse to begin while
// application_ is set, and both loops run under the watchdog in Loop. EndProgram, called at the
// latest by the destructor, takes everything down again.
void PrintTo(const ShownError& error, std::ostream* out) { *out << "[" << error.title << "] " << error.message; }

MainFormFixture::MainFormFixture() = default;

MainFormFixture::~MainFormFixture() { EndProgram(); }

void MainFormFixture::CreateApplication() {
  application_ = std::make_unique<TApplication>(argc_, argv_);
  Application->SetExceptionPresenter([shown = shown_](const std::string& title, const std::string& message) {
    shown->push_back({title, message});
  });
}

void MainFormFixture::StartProgram(const std::function<void(recording::Recorder&)>& script) {
  ASSERT_FALSE(application_) << "the program is already started";
  CreateApplication();
  Application->Initialize();
  // After Initialize, so that the application's CoUninitialize is the last.
  registration_.emplace();
  if (script) script(recorder());
  try {
    Application->CreateForm(frmTessmir);
  } catch (const std::exception& error) {
    // Cleared before FAIL, which returns from the function, so that a later RunLoop stops at its
    // own assertion.
    frmTessmir = nullptr;
    FAIL() << "the main window could not be created: " << error.what();
  }
}

void MainFormFixture::Loop(const std::function<void()>& inLoop, std::chrono::milliseconds watchdog,
                           const std::function<void()>& run) {
  bool fired = false;
  QTimer dog;
  dog.setSingleShot(true);
  QObject::connect(&dog, &QTimer::timeout, [&fired] {
    fired = true;
    if (Application) Application->Terminate();
    QCoreApplication::quit();
  });
  dog.start(watchdog);
  // A zero timer fires only when an event loop runs, so inLoop is called from within run(), not
  // before it.
  QTimer::singleShot(0, [&inLoop] {
    if (!inLoop) return;
    // An exception must not travel through Qt's event dispatch. Terminate then ends the loop at
    // once instead of leaving it to the watchdog.
    try {
      inLoop();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "inside the loop: " << error.what();
      Application->Terminate();
    }
  });
  run();
  dog.stop();
  EXPECT_FALSE(fired) << "the watchdog ended the loop after " << watchdog.count() << " ms";
}

void MainFormFixture::RunLoop(const std::function<void()>& inLoop, std::chrono::milliseconds watchdog) {
  ASSERT_TRUE(application_ && frmTessmir) << "StartProgram first";
  Loop(inLoop, watchdog, [] { Application->Run(); });
}

int MainFormFixture::RunEntry(const std::function<void(recording::Recorder&)>& script,
                              const std::function<void()>& inLoop, bool registerControl,
                              std::chrono::milliseconds watchdog) {
  EXPECT_FALSE(application_) << "the program is already started";
  // The ASSERT macros need a void function, so this one returns by hand.
  if (application_) return -1;
  CreateApplication();
  // Without a registration nothing resets the recorder; what an earlier
  // test left in it is not this run's.
  if (!registerControl) recorder().Reset();
  int exitCode = -1;
  Loop(inLoop, watchdog, [&] {
    exitCode = Application->Execute([&] {
      Application->Initialize();
      if (registerControl) registration_.emplace();
      if (script) script(recorder());
      Application->CreateForm(frmTessmir);
      Application->Run();
      registration_.reset();
    });
  });
  // Does nothing after a normal run; it matters when an exception left the entry before its own
  // reset.
  registration_.reset();
  frmTessmir = nullptr;  // destroyed with the application's forms
  return exitCode;
}

void MainFormFixture::EndProgram() {
  // Revoking the class first leaves the application's CoUninitialize the
  // last one, as in the program; the objects already made live on.
  registration_.reset();
  application_.reset();
  frmTessmir = nullptr;
}
