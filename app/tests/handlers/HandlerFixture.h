// SPDX-License-Identifier: MIT
#pragma once
// The main window over the recording control, driven as the operator and the
// control drive it: presses go through the widget, so an error takes the
// platform's path to the default handler, and the buffer-filled event comes
// from the apartment. Errors shown are kept with their class.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/tests/MainFormFixture.h"
#include "testing/ExpectedCalls.h"

struct ErrorBox {
  std::string title;
  std::string className;
  std::string message;
  friend bool operator==(const ErrorBox&, const ErrorBox&) = default;
};
void PrintTo(const ErrorBox& error, std::ostream* out);

class HandlerFixture : public MainFormFixture {
 protected:
  // The program ends while the errors it may still show have somewhere to go.
  ~HandlerFixture() override { EndProgram(); }

  // StartProgram, then the presenter that also notes each error's class.
  void Start(const std::function<void(recording::Recorder&)>& script = {});

  TfrmTessmir& form() const { return *frmTessmir; }

  // A click as the operator makes it; a disabled button ignores it.
  static void Press(TButton* button);
  // The operator picks item index from the drop-down list, or types text
  // into its edit field.
  void ChooseDevice(int index);
  void TypeDevice(const std::string& text);

  // OnBufferFilled from SR_AI, queued by the control and delivered by the
  // platform, as after a task.
  void DeliverBufferFilled(SHORT bufIndex, SHORT task = 0, SHORT device = 0, SHORT subsystem = 1, SHORT mode = 3);
  // The task's early end from SR_AI, delivered the same way, with the
  // control's Res_result and Message set to it first.
  void DeliverCriticalError(const std::u16string& message, SHORT task = 1, SHORT device = 0, SHORT subsystem = 1,
                            SHORT mode = 3);
  void DeliverDataLost(LONG bufElement, const std::u16string& message, LONG bufIndex = 0, SHORT task = 1,
                       SHORT device = 0, SHORT subsystem = 1, SHORT mode = 3);

  // A successful initialisation, for tests of what comes after it.
  void Initialise();

  std::vector<std::string> ListLines() const;
  void SetListLines(const std::vector<std::string>& lines);

  // An error as the default handler shows it, titled with the program's name.
  ErrorBox Box(const std::string& className, const std::string& message) const { return {title_, className, message}; }
  ErrorBox SystemError(HRESULT hr) const;

  std::vector<ErrorBox> errors;

 private:
  std::string title_;
};
