// SPDX-License-Identifier: MIT
#pragma once
// Shared by the form layer's tests: an application per test whose error
// boxes are recorded instead of shown, a watchdog for every event loop, and
// a small form read from a layout of the test's own.

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vcl/Buttons.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"

namespace vcltest {

struct ShownError {
  std::string title;
  std::string message;
};

// What the tests' forms and controls did, in order.
std::vector<std::string>& Journal();

// A windowed control without a window of its own, journalling its life.
class TProbe : public TWinControl {
 public:
  explicit TProbe(TOwner AOwner);
  ~TProbe() override;
  static int alive;
  bool loadingAtConstruction = false;
};

// A form whose layout the test chooses before creating it.
class TTestForm : public TForm {
 public:
  explicit TTestForm(TComponent* AOwner);

  static std::string layout;
  static bool throwInCreate;
  static bool throwInDestroy;

  TProbe* Probe1 = nullptr;
  TProbe* Probe2 = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TBitBtn* CloseButton = nullptr;
  TLabel* Sized = nullptr;
  TLabel* Fixed = nullptr;
  TLabel* Own = nullptr;
  TListBox* List = nullptr;
  TComboBox* Combo = nullptr;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void Button1Click(TObject* Sender);

  int creates = 0;
  int destroys = 0;
  int clicks = 0;
  bool hiddenAtDestroy = false;
  int probesAtCreate = -1;
  int probesAtDestroy = -1;
  std::function<void()> onClick;  // what Button1Click does besides counting
};

// A layout using every kind of control, with the events bound.
extern const char* const kTestLayout;

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Execute(entry) with a watchdog: if the loop has not ended after limit,
  // the watchdog fails the test and terminates the loop.
  int ExecuteGuarded(const std::function<void()>& entry, std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Initialize, CreateForm, then action inside Run, all under the watchdog.
  int RunForm(TTestForm*& form, const std::function<void(TTestForm&)>& action);

  std::unique_ptr<TApplication> app;
  std::vector<ShownError> shown;
  bool watchdogFired = false;
};

// Makes the form's window the active one, as a click on it would.
void Activate(TForm& form);

// Pumps Qt's events until done() or the limit passes; returns done().
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace vcltest
