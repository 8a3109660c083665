// SPDX-License-Identifier: MIT
#include "platform/vcl/tests/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include "platform/com/Apartment.h"
#include "platform/vcl/ClassRegistry.h"

namespace vcltest {

namespace {

// These stand at namespace scope so that the count and the strings outlive each TApplication built
// from them in SetUp. The name is a char array because argv hands out writable char pointers,
// which a string literal could not supply.
char programName[] = "/opt/tests/vcl-probe.bin";
char* programArgs[] = {programName, nullptr};
int programArgCount = 1;

// Registered during static initialisation, before a test reads a layout that names the class, as
// in "object Probe1: TProbe".
static const RegisterComponentClass<TProbe> registration("TProbe");

}  // namespace

// The vector is built on the first call, so static initialisation order does not matter. All tests
// in the process share it, which is why SetUp empties it.
std::vector<std::string>& Journal() {
  static std::vector<std::string> journal;
  return journal;
}

// Not reset by SetUp: a probe that outlives its test would raise the counts seen by the next one.
int TProbe::alive = 0;

TProbe::TProbe(TOwner AOwner) : TWinControl(AOwner), loadingAtConstruction(Loading()) { ++alive; }

TProbe::~TProbe() {
  --alive;
  // Name() still works here because the base class is destroyed after this body. The suffix
  // records whether the thread had an apartment when the probe died, for example "~Probe1 with
  // COM".
  Journal().push_back("~" + Name() + (com::Apartment::Current() ? " with COM" : " without COM"));
}

std::string TTestForm::layout;
bool TTestForm::throwInCreate = false;
bool TTestForm::throwInDestroy = false;

// All names are published before ReadLayout, so that they are known while the layout is read. They
// must match the object and handler names in the layout text, letter for letter. "Mismatch" does
// not occur in kTestLayout, so a test that wants it has to set a layout of its own.
TTestForm::TTestForm(TComponent* AOwner) : TForm(AOwner) {
  PublishField("Probe1", Probe1);
  PublishField("Probe2", Probe2);
  PublishField("Button1", Button1);
  PublishField("Button2", Button2);
  PublishField("CloseButton", CloseButton);
  PublishField("Sized", Sized);
  PublishField("Fixed", Fixed);
  PublishField("Own", Own);
  PublishField("List", List);
  PublishField("Combo", Combo);
  PublishMethod("FormCreate", &TTestForm::FormCreate);
  PublishMethod("FormDestroy", &TTestForm::FormDestroy);
  PublishMethod("Button1Click", &TTestForm::Button1Click);
  // A method of a type that no event has.
  PublishMethod("Mismatch", std::function<void(int)>([](int) {}));
  ReadLayout(layout, "Test.dfm");
}

void TTestForm::FormCreate(TObject*) {
  // Counted before the throw, so a failed creation still shows in creates, while probesAtCreate
  // stays -1 and the journal gets no entry.
  ++creates;
  if (throwInCreate) throw Exception("create failed");
  probesAtCreate = TProbe::alive;
  Journal().push_back("FormCreate probes=" + std::to_string(probesAtCreate));
}

void TTestForm::FormDestroy(TObject*) {
  ++destroys;
  // The throwing path leaves hiddenAtDestroy and probesAtDestroy at their initial values; only
  // destroys and the journal show that the handler ran.
  if (throwInDestroy) {
    Journal().push_back("FormDestroy throws");
    throw Exception("destroy failed");
  }
  hiddenAtDestroy = !Widget()->isVisible();
  probesAtDestroy = TProbe::alive;
  Journal().push_back(std::string("FormDestroy ") + (hiddenAtDestroy ? "hidden" : "shown") +
                      " probes=" + std::to_string(probesAtDestroy));
}

void TTestForm::Button1Click(TObject*) {
  ++clicks;
  // Calling an empty std::function throws std::bad_function_call, so a test that sets no action
  // only gets the count.
  if (onClick) onClick();
}

// The TabOrder values skip 0 and 2, the places Probe1 and Probe2 take among the windowed controls,
// since the probes state none.
const char* const kTestLayout = R"(object TestForm: TTestForm
  Left = 40
  Top = 30
  Width = 320
  Height = 240
  Caption = 'Probe form'
  Color = clTeal
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  OnCreate = FormCreate
  OnDestroy = FormDestroy
  PixelsPerInch = 96
  TextHeight = 13
  object Sized: TLabel
    Left = 8
    Top = 8
    Width = 90
    Height = 20
    Caption = 'Sized'
  end
  object Fixed: TLabel
    Left = 8
    Top = 40
    Width = 41
    Height = 17
    AutoSize = False
    Color = clHighlightText
    ParentColor = False
  end
  object Own: TLabel
    Left = 120
    Top = 8
    Width = 80
    Height = 20
    Caption = ' Own '
    Color = clRed
    Font.Charset = DEFAULT_CHARSET
    Font.Color = clWhite
    Font.Height = -16
    Font.Name = 'MS Sans Serif'
    Font.Style = [fsBold]
    ParentColor = False
    ParentFont = False
  end
  object Probe1: TProbe
    Left = 8
    Top = 70
    Width = 32
    Height = 32
  end
  object Button1: TButton
    Left = 60
    Top = 70
    Width = 100
    Height = 25
    Caption = '&Go'
    TabOrder = 1
    OnClick = Button1Click
  end
  object Probe2: TProbe
    Left = 8
    Top = 110
    Width = 32
    Height = 32
  end
  object Button2: TButton
    Left = 60
    Top = 110
    Width = 100
    Height = 25
    Caption = 'Other'
    TabOrder = 3
  end
  object List: TListBox
    Left = 200
    Top = 40
    Width = 73
    Height = 100
    ItemHeight = 13
    TabOrder = 4
  end
  object Combo: TComboBox
    Left = 200
    Top = 150
    Width = 49
    Height = 21
    ItemHeight = 13
    TabOrder = 5
    Text = '0'
    Items.Strings = (
      '0'
      '1'
      '2')
  end
  object CloseButton: TBitBtn
    Left = 230
    Top = 190
    Width = 65
    Height = 33
    TabOrder = 6
    Kind = bkClose
  end
end
)";

// The journal and the form's statics outlive a test and are reset here, before the application
// exists. The fixture's own members need no reset, as GoogleTest makes a new fixture for each
// test.
void AppTest::SetUp() {
  Journal().clear();
  TTestForm::layout = kTestLayout;
  TTestForm::throwInCreate = TTestForm::throwInDestroy = false;
  app = std::make_unique<TApplication>(programArgCount, programArgs);
  app->SetExceptionPresenter([this](const std::string& title, const std::string& message) {
    shown.push_back({title, message});
  });
}

// The presenter writes to shown, which is declared after app and so would be destroyed before it.
// Resetting app here ends it while shown still exists.
void AppTest::TearDown() { app.reset(); }

int AppTest::ExecuteGuarded(const std::function<void()>& entry, std::chrono::milliseconds limit) {
  QTimer watchdog;
  watchdog.setSingleShot(true);
  // The timer fires only while events are processed, so it ends a loop that runs too long but
  // cannot interrupt code that blocks without pumping events.
  QObject::connect(&watchdog, &QTimer::timeout, [this] {
    watchdogFired = true;
    ADD_FAILURE() << "the event loop did not end in time";
    Application->Terminate();
  });
  watchdog.start(limit);
  return app->Execute(entry);
}

int AppTest::RunForm(TTestForm*& form, const std::function<void(TTestForm&)>& action) {
  return ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    // Queued before Run, so the action starts once Run processes events. By then CreateForm has
    // had its chance to set the pointer, which is read through the reference at that moment.
    QTimer::singleShot(0, [&form, &action] { action(*form); });
    Application->Run();
  });
}

void Activate(TForm& form) {
  QWidget* window = form.Widget();
  window->activateWindow();
  // activateWindow only asks the window system, so the result has to be waited for. EXPECT records
  // a failure but lets the caller go on.
  EXPECT_TRUE(QTest::qWaitForWindowActive(window)) << "the form's window did not become active";
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  // A condition that already holds returns without pumping. done() runs many times and must bear
  // repetition; the last call after the loop lets a result from the final round count.
  while (!done() && clock.elapsed() < limit.count()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(1);
  }
  return done();
}

}  // namespace vcltest
