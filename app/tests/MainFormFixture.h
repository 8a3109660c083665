// SPDX-License-Identifier: MIT
#pragma once
// The main window as the program creates it, over the recording stand-in
// control, for tests of the window and of its handlers:
//
//   class InitClickTest : public MainFormFixture {};
//   TEST_F(InitClickTest, OpensTheDriver) {
//     StartProgram([](recording::Recorder& r) { r.GetInstance(1).Set(...); });
//     const auto mark = recorder().Mark();
//     frmTessmir->Init->Click();
//     EXPECT_TRUE(recording::InvokesAre(recorder().InvokesSince(mark), {...}));
//     EXPECT_THAT(shown(), IsEmpty());
//   }
//
// The error boxes are replaced by a recorder, so nothing blocks on a modal
// box. The program's end (window hidden, UnloadDriver, controls destroyed,
// COM uninitialised) runs in EndProgram, or when the test ends.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "testing/RecordingControl.h"

// What an error box would have shown.
struct ShownError {
  std::string title;
  std::string message;
  friend bool operator==(const ShownError&, const ShownError&) = default;
};
void PrintTo(const ShownError& error, std::ostream* out);

class MainFormFixture : public ::testing::Test {
 protected:
  MainFormFixture();
  ~MainFormFixture() override;

  // The entry up to the message loop: the application object, COM
  // initialised, the recording control registered, script run on the
  // recorder (so the controls start as the test wants them), then the main
  // window created from its layout. Fails the test if the window cannot be
  // created.
  void StartProgram(const std::function<void(recording::Recorder&)>& script = {});

  // Shows the window and runs the message loop, with inLoop called from
  // inside it once it runs. Returns when the loop ends (the window was
  // closed), or fails the test and ends the loop after watchdog.
  void RunLoop(const std::function<void()>& inLoop, std::chrono::milliseconds watchdog = std::chrono::seconds(10));

  // The program's end, as after the loop: the window hidden and destroyed
  // with UnloadDriver run while its controls live, then COM uninitialised.
  void EndProgram();

  // The program's whole entry as main runs it, inside the last-resort
  // handler: returns its exit code. script runs on the recorder before the
  // window is created; without registerControl the control's class is not
  // registered at all. inLoop runs once the loop runs, if it gets there.
  int RunEntry(const std::function<void(recording::Recorder&)>& script, const std::function<void()>& inLoop,
               bool registerControl = true, std::chrono::milliseconds watchdog = std::chrono::seconds(10));

  recording::Recorder& recorder() const { return recording::Recorder::Get(); }
  // The window creates SR_DI first and SR_AI second.
  recording::Instance& srDI() const { return recorder().GetInstance(1); }
  recording::Instance& srAI() const { return recorder().GetInstance(2); }

  // Every error shown by the default handler, in order.
  const std::vector<ShownError>& shown() const { return *shown_; }

 private:
  void CreateApplication();
  // Runs inLoop from inside the loop that Run starts, under a watchdog.
  void Loop(const std::function<void()>& inLoop, std::chrono::milliseconds watchdog, const std::function<void()>& run);

  int argc_ = 1;
  char programName_[32] = "tessmir-example";
  char* argv_[2] = {programName_, nullptr};
  std::shared_ptr<std::vector<ShownError>> shown_ = std::make_shared<std::vector<ShownError>>();
  std::unique_ptr<TApplication> application_;
  std::optional<recording::Registration> registration_;
};
