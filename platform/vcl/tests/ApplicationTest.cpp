// SPDX-License-Identifier: MIT
// The application object: its title, the default and last-resort error
// handlers, the message loop serving the COM apartment, and the signals that
// end the program.
#include <QApplication>
#include <QMessageBox>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/tests/Support.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/internal/Display.h"
#include "platform/vcl/tests/TestSupport.h"

namespace vcltest {
namespace {

// Takes TApplication through its start, loop and end, and checks what it shows, returns and leaves
// behind. Many tests give ExecuteGuarded a body that calls Initialize, CreateForm and Run in that
// order, and afterwards check the exit code, the boxes recorded in shown and the form's Journal.
// Something inside the loop, such as a timer, a posted call, a watched file or a signal, has to
// end it. The tests without the AppTest fixture build their own application, so they first need
// the process to be without one, and they put back the signal handlers or variables they change.
class ApplicationTest : public AppTest {};

TEST_F(ApplicationTest, TitleIsTheProgramFilesNameAndCaptionsTheDefaultErrorBox) {
  EXPECT_EQ(app->Title(), "vcl-probe");
  EXPECT_EQ(Application, app.get());
  // Called directly, with no loop running: the fixture records the box in shown instead of opening
  // it.
  app->ShowException(EOleSysError(E_FAIL));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "vcl-probe");
  EXPECT_EQ(shown[0].message, com::SystemErrorText(E_FAIL));
}

// One error thrown inside the guarded body. The text serves twice: as the box's message and, with
// a newline, as the line on standard error.
struct LastResortCase {
  const char* name;
  std::function<void()> fail;
  std::string text;
};
void PrintTo(const LastResortCase& c, std::ostream* out) { *out << c.name; }

class LastResort : public AppTest, public ::testing::WithParamInterface<LastResortCase> {};

TEST_P(LastResort, ShowsApplicationErrorWithClassAndMessageAndGivesExitCode1) {
  testing::internal::CaptureStderr();
  const int exitCode = ExecuteGuarded([] {
    // The error comes after Initialize, so COM is already up and has to be taken down on the way
    // out, as the last check requires.
    Application->Initialize();
    GetParam().fail();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(exitCode, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Application Error");
  EXPECT_EQ(shown[0].message, GetParam().text);
  // The same one line for whoever started the program from a terminal, once.
  const std::string line = GetParam().text + "\n";
  // If the line is missing, at is npos and at + 1 wraps to 0, so the second search starts from the
  // beginning and finds nothing: only the first check fails.
  const std::size_t at = err.find(line);
  EXPECT_NE(at, std::string::npos) << err;
  EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
  EXPECT_EQ(com::Apartment::Current(), nullptr) << "COM is uninitialised on the way out too";
}

// The message gets a closing period only when it has none: \"disk on fire\" gains one, while \"OLE
// control activation failed.\" keeps its single one.
INSTANTIATE_TEST_SUITE_P(
    Errors, LastResort,
    ::testing::Values(LastResortCase{"OleSysError", [] { throw EOleSysError(REGDB_E_CLASSNOTREG); },
                                     "Exception EOleSysError in module vcl-probe: Class not registered."},
                      LastResortCase{"MessageEndingInPeriod", [] { throw EOleError("OLE control activation failed."); },
                                     "Exception EOleError in module vcl-probe: OLE control activation failed."},
                      LastResortCase{"StandardError", [] { throw std::runtime_error("disk on fire"); },
                                     "Exception std::runtime_error in module vcl-probe: disk on fire."},
                      LastResortCase{
                          "FormThatCannotBeRead",
                          [] {
                            // The bad value stands on the text's second line, hence Test.dfm(2).
                            // An x without quotes is an identifier, so reading it as a number
                            // throws \"Integer expected\".
                            TTestForm::layout = "object TestForm: TTestForm\n  Left = x\nend\n";
                            TTestForm* form = nullptr;
                            Application->CreateForm(form);
                          },
                          "Exception EReadError in module vcl-probe: Test.dfm(2): TestForm.Left: Integer expected."}),
    [](const auto& info) { return info.param.name; });

TEST_F(ApplicationTest, FailedFormIsDiscardedWithoutCreateDestroyOrShowing) {
  // 14 is the length of \"Kind = bkClose\", so exactly that setting is replaced by a number where
  // a name belongs. If the layout lost that text, replace would throw std::out_of_range.
  TTestForm::layout = std::string(kTestLayout).replace(std::string(kTestLayout).find("Kind = bkClose"), 14, "Kind = 7");
  TTestForm* form = nullptr;
  bool ran = false;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    ran = true;
    Application->Run();
  });
  EXPECT_EQ(exitCode, 1);
  // CreateForm's error leaves the body before this flag is set, so Run is not reached either.
  EXPECT_FALSE(ran);
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(app->MainForm(), nullptr);
  // The two probes go in the reverse of their order, while COM is still up. The journal holds
  // nothing else, so neither FormCreate nor FormDestroy ran.
  EXPECT_EQ(Journal(), std::vector<std::string>({"~Probe2 with COM", "~Probe1 with COM"}));
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "no window is left";
}

TEST_F(ApplicationTest, ApartmentTimerFiresInsideRun) {
  TTestForm* form = nullptr;
  int fired = 0;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    com::Apartment* apartment = com::Apartment::Current();
    // A loaded machine may pump late enough for a due time to pass twice
    // before the quit arrives: only the fires until Terminate count.
    apartment->StartTimer(std::chrono::milliseconds(5), true, [&] {
      // Fires after Terminate return before counting, which lets the test demand exactly 3.
      if (Application->Terminated()) return;
      if (++fired == 3) Application->Terminate();
    });
    Application->Run();
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(watchdogFired);
}

TEST_F(ApplicationTest, PostFromAnotherThreadWakesTheLoop) {
  TTestForm* form = nullptr;
  // Declared outside the body so that it outlives the loop and can be joined after it; destroying
  // a thread that is still joinable would end the process.
  std::thread poster;
  std::thread::id ranOn;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    com::Apartment* apartment = com::Apartment::Current();
    poster = std::thread([apartment, &ranOn] {
      // Gives the loop time to start and go idle, so that the post has to wake it.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      apartment->Post([&ranOn] {
        // Written by the posted call and read after the loop has ended, on the same thread if the
        // apartment keeps its promise.
        ranOn = std::this_thread::get_id();
        Application->Terminate();
      });
    });
    Application->Run();
  });
  poster.join();
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(ranOn, std::this_thread::get_id()) << "the call runs on the apartment's thread";
  EXPECT_FALSE(watchdogFired);
}

TEST_F(ApplicationTest, ErrorOfAnApartmentCallIsShownAndTheLoopGoesOn) {
  TTestForm* form = nullptr;
  bool later = false;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    com::Apartment* apartment = com::Apartment::Current();
    // The first call's error must reach the box and go no further; the second call can run, and
    // end the loop, only if the loop survived it.
    apartment->Post([] { throw Exception("event failed"); });
    apartment->Post([&later] {
      later = true;
      Application->Terminate();
    });
    Application->Run();
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(later);
  ASSERT_EQ(shown.size(), 1u);
  // The title is the program's name, not \"Application Error\": the error was handled in the loop,
  // and so the exit code stays 0.
  EXPECT_EQ(shown[0].title, "vcl-probe");
  EXPECT_EQ(shown[0].message, "event failed");
}

TEST_F(ApplicationTest, TerminateBeforeRunEndsRunAtOnce) {
  TTestForm* form = nullptr;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    // The request comes before there is a loop to end, so Run has to look at it first and not wait
    // for an event.
    Application->Terminate();
    Application->Run();
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(watchdogFired);
  // The form was still made in full: ending early skips the loop, not the creation.
  EXPECT_EQ(Journal().front(), "FormCreate probes=2");
}

TEST_F(ApplicationTest, FirstFormIsTheMainForm) {
  TTestForm* first = nullptr;
  TTestForm* second = nullptr;
  TForm* main = nullptr;
  bool firstRemainsAfterSecondCloses = false;
  ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(first);
    Application->CreateForm(second);
    main = Application->MainForm();
    second->Show();
    second->Close();
    // Taken inside the body, straight after the second form closes. Run is not called in this
    // test, so nothing else could have ended the program by then.
    firstRemainsAfterSecondCloses = !Application->Terminated();
  });
  EXPECT_EQ(main, first);
  EXPECT_TRUE(firstRemainsAfterSecondCloses) << "closing another form does not end the program";
}

// A pipe whose read end the apartment watches, as it would a board's device.
struct Pipe {
  // O_NONBLOCK is what lets Drain stop: reading an empty pipe then fails at once instead of
  // waiting for another byte.
  Pipe() { EXPECT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void Write() const {
    const char byte = 'x';
    EXPECT_EQ(::write(ends[1], &byte, 1), 1);
  }
  void Drain() const {
    char bytes[16];
    // Empties the pipe; a byte left behind would keep the read end ready, and the watch could be
    // served again for the same write.
    while (::read(ends[0], bytes, sizeof bytes) > 0) {
    }
  }
  int ends[2] = {-1, -1};
};

TEST_F(ApplicationTest, AWatchedFileIsServedByTheLoopOnTheUIThreadAfterTheCallThatMadeItReady) {
  struct Seen {
    bool inRun;
    bool inWritingCall;
    std::thread::id thread;
  };
  Pipe pipe;
  std::vector<Seen> seen;
  // Both flags are set and read on the UI thread; the writer thread touches only the pipe.
  bool inRun = false, inWritingCall = false;
  std::thread writer;
  TTestForm* form = nullptr;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    com::Apartment::Current()->WatchFile(pipe.ends[0], [&] {
      // Records the circumstances before anything else, so each entry tells when the callback was
      // entered.
      seen.push_back({inRun, inWritingCall, std::this_thread::get_id()});
      pipe.Drain();
      // The first serving starts the thread that makes the pipe ready again; the second ends the
      // loop.
      if (seen.size() == 1) {
        // No timer is set and nothing is posted: only the file can wake the loop.
        writer = std::thread([&pipe] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          pipe.Write();
        });
      } else {
        Application->Terminate();
      }
    });
    // First from a call of the apartment's own: the watch waits for its end.
    com::Apartment::Current()->Post([&] {
      // The flag is up exactly while the write happens. A watch served from inside this call would
      // record it as true.
      inWritingCall = true;
      pipe.Write();
      inWritingCall = false;
    });
    inRun = true;
    Application->Run();
    inRun = false;
  });
  // The thread exists only if the first serving came; joining one that never started would throw
  // and hide the real failure.
  if (writer.joinable()) writer.join();
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(watchdogFired);
  // Two writes, one from the posted call and one from the thread, so two servings.
  ASSERT_EQ(seen.size(), 2u) << "once for each readiness";
  for (const Seen& s : seen) {
    EXPECT_TRUE(s.inRun) << "inside the loop";
    EXPECT_FALSE(s.inWritingCall) << "never inside another call";
    EXPECT_EQ(s.thread, std::this_thread::get_id()) << "on the UI thread";
  }
}

// The signals that end the program, each as closing its window does.
struct EndSignalCase {
  const char* name;
  int signal;
};
void PrintTo(const EndSignalCase& c, std::ostream* out) { *out << c.name; }

class EndSignal : public AppTest, public ::testing::WithParamInterface<EndSignalCase> {};

TEST_P(EndSignal, EndsRunThenTheFormGoesOnceHiddenWithExitCode0) {
  const int signal = GetParam().signal;
  TTestForm* form = nullptr;
  bool terminatedAfterRun = false;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    // A zero timer fires once events are processed, so the signals arrive inside Run and not
    // before it.
    QTimer::singleShot(0, [signal] {
      std::raise(signal);
      std::raise(signal);  // a second while ending changes nothing
    });
    Application->Run();
    terminatedAfterRun = Application->Terminated();
    std::raise(signal);  // nor one after the loop, while the forms go
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(watchdogFired);
  EXPECT_TRUE(terminatedAfterRun);
  // Exactly one entry after three signals: the form is destroyed once, already hidden and with
  // both its probes still there.
  EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "FormDestroy hidden probes=2"), 1);
  EXPECT_TRUE(shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndSignal,
                         ::testing::Values(EndSignalCase{"SIGTERM", SIGTERM}, EndSignalCase{"SIGINT", SIGINT},
                                           EndSignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return info.param.name; });

// Closes a modal box left open, so that a test fails instead of hanging in it.
class ModalRescue {
 public:
  // The timer fires inside the box's own event loop, so it works while the test is blocked there.
  // It goes with this object, so a test that finishes within 8 seconds never sees it.
  ModalRescue() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [] {
      if (QWidget* modal = QApplication::activeModalWidget()) {
        ADD_FAILURE() << "a modal box stayed open";
        // Hiding a dialog ends its exec, so the blocked call returns and the test can finish,
        // already marked as failed.
        modal->hide();
      }
    });
    timer_.start(std::chrono::seconds(8));
  }

 private:
  QTimer timer_;
};

TEST_F(ApplicationTest, ASignalWhileAnErrorBoxIsOpenClosesTheBoxAndEndsTheProgram) {
  // Without a presenter the application opens a real message box; the fixture's would only record
  // the error.
  app->SetExceptionPresenter(nullptr);  // the real box
  const ModalRescue rescue;
  TTestForm* form = nullptr;
  QString openBox;
  bool afterBox = false;
  QTimer signaller;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    // Run as an apartment call, so the box is opened from inside the loop and its exec nests
    // within Run.
    com::Apartment::Current()->Post([&] {
      try {
        throw Exception("event failed");
      } catch (const std::exception& error) {
        Application->ShowException(error);  // modal, until the signal
      }
      afterBox = true;
    });
    QObject::connect(&signaller, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // Polls every 5 ms until the box is up, then keeps its text. A text already kept stops later
      // ticks from raising the signal again.
      if (!box || !openBox.isEmpty()) return;
      openBox = box->text();
      std::raise(SIGTERM);
    });
    signaller.start(5);
    Application->Run();
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(watchdogFired);
  // An empty text would mean that the signal was never raised, so this also proves the order of
  // events.
  EXPECT_EQ(openBox, "event failed") << "the signal came while the box was open";
  EXPECT_TRUE(afterBox) << "the box's exec returned";
  EXPECT_TRUE(app->Terminated());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(ApplicationTest, AfterASignalTheErrorsOfTheEndGoToStandardErrorNotToABox) {
  app->SetExceptionPresenter(nullptr);
  // A box opened during the end would have nobody to close it; this turns such a hang into a
  // failure.
  const ModalRescue rescue;
  // A static switch, so it holds for every form of the process until it is reset below.
  TTestForm::throwInDestroy = true;
  TTestForm* form = nullptr;
  testing::internal::CaptureStderr();
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    QTimer::singleShot(0, [] { std::raise(SIGHUP); });
    Application->Run();
  });
  const std::string err = testing::internal::GetCapturedStderr();
  TTestForm::throwInDestroy = false;  // the tests without the fixture use the form too
  EXPECT_EQ(exitCode, 0);
  // The whole output is compared, so the error has to be written once, with nothing before or
  // after it.
  EXPECT_EQ(err, "destroy failed\n");
  EXPECT_EQ(Journal()[1], "FormDestroy throws") << "the end went on as a close's does";
}

// Counts the shows of the widget it watches.
class ShowCounter final : public QObject {
 public:
  // The filter leaves the widget when this object is destroyed, as Qt removes a destroyed filter
  // by itself.
  explicit ShowCounter(QWidget* widget) { widget->installEventFilter(this); }
  int shows = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    // False passes the event on, so watching does not change how the widget behaves.
    return false;
  }
};

// A signal that comes while the program starts, before its loop runs,
// waits for Run, which ends at once without showing the window.
TEST_P(EndSignal, WhileTheProgramStartsEndsItBeforeTheWindowShows) {
  const int signal = GetParam().signal;
  TTestForm* form = nullptr;
  // Starts at -1 so that a body which never reached the count cannot pass for one that saw no
  // show.
  int shows = -1;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    std::raise(signal);
    Application->CreateForm(form);
    // Installed after the form is made and before Run, where the window would normally be shown.
    const ShowCounter counter(form->Widget());
    Application->Run();
    shows = counter.shows;
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(watchdogFired);
  EXPECT_TRUE(app->Terminated());
  EXPECT_EQ(shows, 0) << "the window was shown";
  // The form is still created and destroyed as usual; only showing it is left out.
  EXPECT_EQ(std::count(Journal().begin(), Journal().end(), "FormDestroy hidden probes=2"), 1);
}

int hupsSeen = 0;
// std::raise returns after the handler has run on the same thread, so the count can be checked on
// the next line.
void CountHup(int) { ++hupsSeen; }

// The order is relied on below: in each list of handlers, 0 is SIGTERM, 1 is SIGINT and 2 is
// SIGHUP.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler of each ending signal now.
std::vector<void (*)(int)> EndSignalHandlers() {
  std::vector<void (*)(int)> handlers;
  for (const int signal : kEndSignals) {
    struct sigaction now {};
    // With no new action given, sigaction only reports the current one and changes nothing.
    sigaction(signal, nullptr, &now);
    handlers.push_back(now.sa_handler);
  }
  return handlers;
}

void SetHandlers(const std::vector<void (*)(int)>& handlers) {
  // The list must hold one handler for each ending signal, in the order of kEndSignals.
  for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
    struct sigaction set {};
    set.sa_handler = handlers[i];
    sigemptyset(&set.sa_mask);
    sigaction(kEndSignals[i], &set, nullptr);
  }
}

// Makes and destroys an application with its own window system, as the
// program's start and end do.
void ApplicationComesAndGoes() {
  // Arrays and not literals, because argv points to writable characters. They are declared before
  // the application, so they outlive it.
  char name[] = "harness";
  char* argv[] = {name, nullptr};
  int argc = 1;
  TApplication application(argc, argv);
}

TEST(ApplicationSignals, AnIgnoredSignalStaysIgnoredAndTheProgramsOwnHandlerComesBack) {
  // No Qt application may be there yet, so that TApplication makes its own, as at a real start.
  ASSERT_EQ(QApplication::instance(), nullptr);
  hupsSeen = 0;
  // Kept so that the test can leave the process's handlers as it found them.
  const std::vector<void (*)(int)> saved = EndSignalHandlers();
  // SIGTERM as the default, SIGINT ignored as a background job's, SIGHUP a
  // handler of the program's own.
  const std::vector<void (*)(int)> before = {SIG_DFL, SIG_IGN, &CountHup};
  SetHandlers(before);
  std::vector<void (*)(int)> during, after;
  {
    char name[] = "harness";
    char* argv[] = {name, nullptr};
    int argc = 1;
    TApplication application(argc, argv);
    // Taken while the application lives; after holds the same list once it has gone.
    during = EndSignalHandlers();
    std::raise(SIGINT);
    // Goes to the application's handler, so CountHup stays at 0 here. The same signal after the
    // block must bring it to 1.
    std::raise(SIGHUP);
    EXPECT_EQ(hupsSeen, 0);
    EXPECT_FALSE(application.Terminated()) << "nothing heard outside the loop";
  }
  after = EndSignalHandlers();
  std::raise(SIGHUP);
  EXPECT_EQ(hupsSeen, 1) << "the handler found is the one called again";
  SetHandlers(saved);

  EXPECT_NE(during[0], SIG_DFL) << "SIGTERM is the application's while it lives";
  EXPECT_EQ(during[1], SIG_IGN) << "SIGINT stays ignored";
  EXPECT_NE(during[2], &CountHup) << "SIGHUP is the application's while it lives";
  // Of the three, the default is the one not put back, so a SIGTERM during the rest of the
  // program's end cannot kill it.
  EXPECT_EQ(after[0], during[0]) << "SIGTERM keeps the application's handler until the process ends";
  EXPECT_EQ(after[1], SIG_IGN);
  EXPECT_EQ(after[2], &CountHup);
}

// Each application makes a pipe for the ending signals and a timer file for
// the apartment's timers; both go with it. The first round leaves what Qt
// keeps for the process (its font cache among them).
TEST(ApplicationFiles, AnApplicationThatComesAndGoesLeavesNoDescriptorOpen) {
  ASSERT_EQ(QApplication::instance(), nullptr);
  ApplicationComesAndGoes();
  const int before = comtest::OpenDescriptors();
  // Three rounds make a loss add up: one descriptor kept each time would end at before + 3.
  for (int i = 0; i < 3; ++i) ApplicationComesAndGoes();
  EXPECT_EQ(comtest::OpenDescriptors(), before);
}

class ApplicationSignalsDeathTest : public ::testing::TestWithParam<EndSignalCase> {};

// The end of the program goes on after the application: a signal then
// leaves the exit code the program's.
TEST_P(ApplicationSignalsDeathTest, AfterTheApplicationWentChangesNothing) {
  // The threadsafe style runs the child as a fresh start of the test program, so it inherits no
  // threads or Qt state from the earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int signal = GetParam().signal;
  // The block runs in the child only. Code 3 can come only from its last statement; a signal that
  // still killed the process would not count as an exit.
  EXPECT_EXIT(
      {
        SetHandlers({SIG_DFL, SIG_DFL, SIG_DFL});
        ApplicationComesAndGoes();
        std::raise(signal);
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, ApplicationSignalsDeathTest,
                         ::testing::Values(EndSignalCase{"SIGTERM", SIGTERM}, EndSignalCase{"SIGINT", SIGINT},
                                           EndSignalCase{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return info.param.name; });

TEST(ApplicationOverQt, UsesTheQtApplicationThatIsThereAndLeavesIt) {
  ASSERT_EQ(QApplication::instance(), nullptr);
  char name[] = "harness";
  char* argv[] = {name, nullptr};
  int argc = 1;
  // Made first and destroyed last, so the TApplication below comes and goes within its life.
  QApplication qt(argc, argv);
  int exitCode = -1;
  {
    TApplication application(argc, argv);
    exitCode = application.Execute([] {
      Application->Initialize();
      // No fixture sets the form's layout here, so the body does it before the form is created.
      TTestForm::layout = kTestLayout;
      TTestForm* form = nullptr;
      Application->CreateForm(form);
      // Ends Run at once, since this test is about who owns the Qt application and not about the
      // loop.
      Application->Terminate();
      Application->Run();
    });
  }
  EXPECT_EQ(exitCode, 0);
  // The same object is still registered: TApplication neither replaced nor destroyed it.
  EXPECT_EQ(QApplication::instance(), &qt);
}

// Sets the windowing variables for its life, each to a value or unset
// (nullptr), and puts back what was there.
class WindowingEnvironment {
 public:
  struct Values {
    const char* qpaPlatform = nullptr;
    const char* display = nullptr;
    const char* waylandDisplay = nullptr;
    const char* sessionType = nullptr;
  };
  explicit WindowingEnvironment(const Values& values) {
    // The order must match kNames, since both are used with the same index.
    const char* const wanted[] = {values.qpaPlatform, values.display, values.waylandDisplay, values.sessionType};
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      const char* now = std::getenv(kNames[i]);
      // Copied into a string, because setting the variable may overwrite what getenv points to.
      // The optional keeps an unset variable apart from one set to an empty text.
      saved_[i] = now ? std::optional<std::string>(now) : std::nullopt;
      Set(kNames[i], wanted[i]);
    }
  }
  ~WindowingEnvironment() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  WindowingEnvironment(const WindowingEnvironment&) = delete;
  WindowingEnvironment& operator=(const WindowingEnvironment&) = delete;

 private:
  static void Set(const char* name, const char* value) {
    // A null value removes the variable, which is not the same as setting it to \"\"; the tests
    // use both.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static constexpr const char* kNames[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
  std::optional<std::string> saved_[std::size(kNames)];
};

// The platforms the application expects Qt to try, as Qt chooses them.
struct PlatformChoiceCase {
  const char* name;
  WindowingEnvironment::Values environment;
  const char* argument;  // -platform's, or nullptr
  std::vector<std::string> platforms;
};
void PrintTo(const PlatformChoiceCase& c, std::ostream* out) { *out << c.name; }

class PlatformChoice : public ::testing::TestWithParam<PlatformChoiceCase> {};

TEST_P(PlatformChoice, FollowsQtsOrder) {
  const PlatformChoiceCase& c = GetParam();
  const WindowingEnvironment environment(c.environment);
  char name[] = "probe", option[] = "-platform";
  // The array always has three entries, but a string cannot be made from a null pointer, so a
  // missing argument becomes an empty one.
  std::string argument = c.argument ? c.argument : "";
  char* argv[] = {name, option, argument.data(), nullptr};
  // With a count of 1 the option and its value stay in the array unseen, as if they had not been
  // given.
  EXPECT_EQ(vcl::PlatformsToTry(c.argument ? 3 : 1, argv), c.platforms);
}

// The variable's list is split at the semicolon and options after a colon are dropped:
// \"xcb:nograb;wayland\" gives xcb, then wayland. A Wayland sign puts wayland first and keeps xcb
// as the fallback.
INSTANTIATE_TEST_SUITE_P(
    Display, PlatformChoice,
    ::testing::Values(
        PlatformChoiceCase{"NothingGivenIsX", {}, nullptr, {"xcb"}},
        PlatformChoiceCase{"AnXDisplayIsX", {.display = ":0"}, nullptr, {"xcb"}},
        PlatformChoiceCase{"AWaylandDisplayComesBeforeX",
                           {.display = ":0", .waylandDisplay = "wayland-1"},
                           nullptr,
                           {"wayland", "xcb"}},
        PlatformChoiceCase{
            "AWaylandDisplayAloneStillFallsBackToX", {.waylandDisplay = "wayland-1"}, nullptr, {"wayland", "xcb"}},
        PlatformChoiceCase{"AWaylandSessionComesBeforeX", {.sessionType = "wayland"}, nullptr, {"wayland", "xcb"}},
        PlatformChoiceCase{"AnX11SessionIsX", {.sessionType = "x11"}, nullptr, {"xcb"}},
        PlatformChoiceCase{"TheVariableWinsWithItsListAndOptions",
                           {.qpaPlatform = "xcb:nograb;wayland", .waylandDisplay = "wayland-1"},
                           nullptr,
                           {"xcb", "wayland"}},
        PlatformChoiceCase{"TheArgumentWinsOverTheVariable", {.qpaPlatform = "xcb"}, "offscreen", {"offscreen"}}),
    [](const auto& info) { return info.param.name; });

// Without a display no QApplication can exist: the error goes to stderr, as
// the line a person at a terminal reads.
struct NoDisplayCase {
  const char* name;
  WindowingEnvironment::Values environment;
  const char* line;
};
void PrintTo(const NoDisplayCase& c, std::ostream* out) { *out << c.name; }

class ApplicationWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(ApplicationWithoutDisplay, SaysWhatIsWrongAndWhatToDoWithExitCode1) {
  ASSERT_EQ(QApplication::instance(), nullptr);
  const WindowingEnvironment environment(GetParam().environment);
  // A full path, so that the message has to shorten it to the file's name.
  char name[] = "/usr/bin/tessmir-probe";
  char* argv[] = {name, nullptr};
  int argc = 1;
  int exitCode = -1;
  // Capturing starts before the application is made and ends after it has gone, so a line from its
  // constructor or destructor is caught too.
  testing::internal::CaptureStderr();
  {
    TApplication application(argc, argv);
    exitCode = application.Execute([] {
      Application->Initialize();
      TTestForm* form = nullptr;
      Application->CreateForm(form);
    });
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(exitCode, 1);
  EXPECT_EQ(err, std::string("tessmir-probe: ") + GetParam().line +
                     " Start it in a desktop session, or on a virtual display with \"xvfb-run tessmir-probe\".\n");
  EXPECT_EQ(QApplication::instance(), nullptr);
}

// A DISPLAY set to an empty text counts as not set. When only xcb was asked for, the line names
// DISPLAY alone.
INSTANTIATE_TEST_SUITE_P(
    Display, ApplicationWithoutDisplay,
    ::testing::Values(
        NoDisplayCase{"NeitherVariable", {}, "no display to open: neither WAYLAND_DISPLAY nor DISPLAY is set."},
        NoDisplayCase{
            "AnEmptyDisplay", {.display = ""}, "no display to open: neither WAYLAND_DISPLAY nor DISPLAY is set."},
        NoDisplayCase{"XAskedForWithoutDisplay", {.qpaPlatform = "xcb"}, "no display to open: DISPLAY is not set."}),
    [](const auto& info) { return info.param.name; });

// Makes Qt's application as the program would; returns only if that succeeded.
void StartApplication(const WindowingEnvironment::Values& values) {
  // Set before the application is made, because Qt reads these variables as it starts.
  const WindowingEnvironment environment(values);
  char name[] = "/usr/bin/tessmir-probe";
  char* argv[] = {name, nullptr};
  int argc = 1;
  TApplication application(argc, argv);
}

// A display that is named but cannot be reached, or a platform that cannot
// start, is found as Qt starts, and Qt would abort: the program ends there
// with the line that says which display could not be opened, Qt's own
// messages held back. No X server listens on display 1999 here, and no
// Wayland compositor runs.
struct UnreachableCase {
  const char* name;
  WindowingEnvironment::Values environment;
  // Matched as a regular expression, so the cases escape the periods and parentheses they mean
  // literally.
  const char* problem;  // a pattern
  bool advised = true;  // what to do follows
};
void PrintTo(const UnreachableCase& c, std::ostream* out) { *out << c.name; }

class ApplicationWithoutDisplayDeathTest : public ::testing::TestWithParam<UnreachableCase> {};

TEST_P(ApplicationWithoutDisplayDeathTest, EndsTheProgramWithExitCode1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string advice =
      GetParam().advised ? " Start it in a desktop session, or on a virtual display with \"xvfb-run tessmir-probe\"\\."
                         : "";
  // Exit code 0 is reached only if the start succeeded, which fails the test. The anchors make the
  // line the whole of standard error, so a message of Qt's own before or after it fails the test
  // too.
  EXPECT_EXIT((StartApplication(GetParam().environment), std::exit(0)), testing::ExitedWithCode(1),
              std::string("^tessmir-probe: ") + GetParam().problem + advice + "\n$");
}

// Each platform tried adds its own reason, joined by \"and\": Wayland first, then X. Where only
// wayland was asked for, the X display is not mentioned, although DISPLAY is set.
INSTANTIATE_TEST_SUITE_P(
    Display, ApplicationWithoutDisplayDeathTest,
    ::testing::Values(
        UnreachableCase{
            "X", {.qpaPlatform = "xcb", .display = ":1999"}, "cannot open the X display \":1999\" \\(DISPLAY\\)\\."},
        UnreachableCase{
            "AnXDisplayAlone", {.display = ":1999"}, "cannot open the X display \":1999\" \\(DISPLAY\\)\\."},
        UnreachableCase{"WaylandThenX",
                        {.display = ":1999", .waylandDisplay = "tessmir-no-compositor"},
                        "cannot connect to the Wayland display \"tessmir-no-compositor\" \\(WAYLAND_DISPLAY\\), and "
                        "cannot open the X display \":1999\" \\(DISPLAY\\)\\."},
        UnreachableCase{"AWaylandDisplayAlone",
                        {.waylandDisplay = "tessmir-no-compositor"},
                        "cannot connect to the Wayland display \"tessmir-no-compositor\" \\(WAYLAND_DISPLAY\\), and "
                        "DISPLAY is not set\\."},
        UnreachableCase{"WaylandAskedFor",
                        {.qpaPlatform = "wayland", .display = ":1999", .waylandDisplay = "tessmir-no-compositor"},
                        "cannot connect to the Wayland display \"tessmir-no-compositor\" \\(WAYLAND_DISPLAY\\)\\."},
        UnreachableCase{"AnotherPlatformInQtsWords",
                        {.qpaPlatform = "tessmir-no-platform"},
                        "This application failed to start because no Qt platform plugin could be initialized.*"
                        "Available platform plugins are: [^\n]*\\.",
                        false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vcltest
