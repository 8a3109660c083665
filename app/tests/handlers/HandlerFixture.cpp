// SPDX-License-Identifier: MIT
#include "app/tests/handlers/HandlerFixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <exception>

#include "platform/vcl/SysUtils.h"

// Carries out the operator's and the control's side of a test on the real widgets and message
// queue. Start must run first: it brings up the program, stores the title that Box uses, and
// installs the presenter that fills errors. The press and device helpers then act on the Qt
// widgets, while the Deliver helpers post an event on SR_AI and pump messages until it has been
// handled. A failed ASSERT leaves only the helper it is in, so the calling test goes on.
void PrintTo(const ErrorBox& error, std::ostream* out) {
  *out << "[" << error.title << "] " << error.className << ": " << error.message;
}

// The script goes to StartProgram, so it can prepare the controls before the window uses them. The
// presenter is replaced only afterwards, so errors shown during startup do not appear in errors.
void HandlerFixture::Start(const std::function<void(recording::Recorder&)>& script) {
  StartProgram(script);
  ASSERT_NE(frmTessmir, nullptr);
  title_ = Application->Title();
  // The default handler shows the error while its catch block runs, so the
  // error in flight tells its class.
  Application->SetExceptionPresenter([this](const std::string& title, const std::string& message) {
    std::string className = "(not inside a catch)";
    // Null when no exception is being handled; the placeholder then stays and makes a comparison
    // of boxes fail visibly.
    if (auto error = std::current_exception()) {
      try {
        // An exception_ptr does not reveal its type, so the error is thrown again and caught by
        // base reference, which keeps the derived class name.
        std::rethrow_exception(error);
      } catch (const Exception& e) {
        className = e.ClassName();
      } catch (...) {
        className = "(not an Exception)";
      }
    }
    errors.push_back({title, className, message});
  });
}

void HandlerFixture::Press(TButton* button) {
  auto* widget = qobject_cast<QAbstractButton*>(button->Widget());
  ASSERT_NE(widget, nullptr) << button->Name() << " has no button widget";
  widget->click();
}

void HandlerFixture::ChooseDevice(int index) {
  auto* combo = qobject_cast<QComboBox*>(form().cmbDeviceNumber->Widget());
  ASSERT_NE(combo, nullptr);
  // Open the list, move to the item, and take it with Enter.
  combo->showPopup();
  // This only moves the highlight; the Return key below makes the combo box accept the item.
  combo->view()->setCurrentIndex(combo->model()->index(index, 0));
  QTest::keyClick(combo->view(), Qt::Key_Return);
  ASSERT_FALSE(combo->view()->isVisible()) << "the list stayed open";
  // Confirms that the form's control has followed the widget before a test relies on the number.
  ASSERT_EQ(form().cmbDeviceNumber->ItemIndex(), index);
}

void HandlerFixture::TypeDevice(const std::string& text) {
  auto* combo = qobject_cast<QComboBox*>(form().cmbDeviceNumber->Widget());
  ASSERT_NE(combo, nullptr);
  ASSERT_NE(combo->lineEdit(), nullptr) << "the device list has no edit field";
  // Selecting everything and deleting it makes the typed text replace the old one instead of
  // extending it.
  combo->lineEdit()->selectAll();
  QTest::keyClick(combo->lineEdit(), Qt::Key_Backspace);
  QTest::keyClicks(combo->lineEdit(), QString::fromStdString(text));
  ASSERT_EQ(form().cmbDeviceNumber->Text(), text);
}

// The buffer index comes first here but last in the post, so that tests can give it alone.
void HandlerFixture::DeliverBufferFilled(SHORT bufIndex, SHORT task, SHORT device, SHORT subsystem, SHORT mode) {
  srAI().PostBufferFilled(task, device, subsystem, mode, bufIndex);
  // Posting only queues the event; it is handled during this call, so a caller can check the
  // window straight after.
  Application->ProcessMessages();
}

void HandlerFixture::DeliverCriticalError(const std::u16string& message, SHORT task, SHORT device, SHORT subsystem,
                                          SHORT mode) {
  srAI().PostCriticalError(task, device, subsystem, mode, message);
  Application->ProcessMessages();
}

void HandlerFixture::DeliverDataLost(LONG bufElement, const std::u16string& message, LONG bufIndex, SHORT task,
                                     SHORT device, SHORT subsystem, SHORT mode) {
  srAI().PostDataLost(task, device, subsystem, mode, bufIndex, bufElement, message);
  Application->ProcessMessages();
}

void HandlerFixture::Initialise() {
  Press(form().Init);
  ASSERT_EQ(form().lblStatus->Caption(), "Board initialized OK");
  // Looks at all errors collected so far, so a test that provoked one must clear the list before
  // calling this.
  ASSERT_TRUE(errors.empty());
}

std::vector<std::string> HandlerFixture::ListLines() const {
  std::vector<std::string> lines;
  TStrings* items = form().ListBox1->Items();
  for (int i = 0; i < items->Count(); ++i) lines.push_back(items->Strings(i));
  return lines;
}

// Changes the control directly, without any handler, so no dispatch call is caused.
void HandlerFixture::SetListLines(const std::vector<std::string>& lines) {
  form().ListBox1->Items()->Clear();
  for (const auto& line : lines) form().ListBox1->Items()->Add(line);
}

ErrorBox HandlerFixture::SystemError(HRESULT hr) const { return Box("EOleSysError", EOleSysError(hr).Message()); }
