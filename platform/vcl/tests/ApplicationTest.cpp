// The application object: its title, the default and last-resort error
// handlers, and the message loop serving the COM apartment.
#include <QApplication>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/com/Apartment.h"
#include "platform/vcl/tests/TestSupport.h"

namespace vcltest {
namespace {

class ApplicationTest : public AppTest {};

TEST_F(ApplicationTest, TitleIsTheProgramFilesNameAndCaptionsTheDefaultErrorBox) {
  EXPECT_EQ(app->Title(), "vcl-probe");
  EXPECT_EQ(Application, app.get());
  app->ShowException(EOleSysError(E_FAIL));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "vcl-probe");
  EXPECT_EQ(shown[0].message, com::SystemErrorText(E_FAIL));
}

struct LastResortCase {
  const char* name;
  std::function<void()> fail;
  std::string text;
};
void PrintTo(const LastResortCase& c, std::ostream* out) { *out << c.name; }

class LastResort : public AppTest, public ::testing::WithParamInterface<LastResortCase> {};

TEST_P(LastResort, ShowsApplicationErrorWithClassAndMessageAndGivesExitCode1) {
  const int exitCode = ExecuteGuarded([] {
    Application->Initialize();
    GetParam().fail();
  });
  EXPECT_EQ(exitCode, 1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "Application Error");
  EXPECT_EQ(shown[0].message, GetParam().text);
  EXPECT_EQ(com::Apartment::Current(), nullptr) << "COM is uninitialised on the way out too";
}

INSTANTIATE_TEST_SUITE_P(
    Errors, LastResort,
    ::testing::Values(
        LastResortCase{"OleSysError", [] { throw EOleSysError(REGDB_E_CLASSNOTREG); },
                       "Exception EOleSysError in module vcl-probe: Class not registered."},
        LastResortCase{"MessageEndingInPeriod", [] { throw EOleError("OLE control activation failed."); },
                       "Exception EOleError in module vcl-probe: OLE control activation failed."},
        LastResortCase{"StandardError", [] { throw std::runtime_error("disk on fire"); },
                       "Exception std::runtime_error in module vcl-probe: disk on fire."},
        LastResortCase{"FormThatCannotBeRead",
                       [] {
                         TTestForm::layout = "object TestForm: TTestForm\n  Left = x\nend\n";
                         TTestForm* form = nullptr;
                         Application->CreateForm(form);
                       },
                       "Exception EReadError in module vcl-probe: Test.dfm(2): TestForm.Left: Integer expected."}),
    [](const auto& info) { return info.param.name; });

TEST_F(ApplicationTest, FailedFormIsDiscardedWithoutCreateDestroyOrShowing) {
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
  EXPECT_FALSE(ran);
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(app->MainForm(), nullptr);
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
    apartment->StartTimer(std::chrono::milliseconds(5), true, [&] {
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
  std::thread poster;
  std::thread::id ranOn;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    com::Apartment* apartment = com::Apartment::Current();
    poster = std::thread([apartment, &ranOn] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      apartment->Post([&ranOn] {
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
  EXPECT_EQ(shown[0].title, "vcl-probe");
  EXPECT_EQ(shown[0].message, "event failed");
}

TEST_F(ApplicationTest, TerminateBeforeRunEndsRunAtOnce) {
  TTestForm* form = nullptr;
  const int exitCode = ExecuteGuarded([&] {
    Application->Initialize();
    Application->CreateForm(form);
    Application->Terminate();
    Application->Run();
  });
  EXPECT_EQ(exitCode, 0);
  EXPECT_FALSE(watchdogFired);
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
    firstRemainsAfterSecondCloses = !Application->Terminated();
  });
  EXPECT_EQ(main, first);
  EXPECT_TRUE(firstRemainsAfterSecondCloses) << "closing another form does not end the program";
}

TEST(ApplicationOverQt, UsesTheQtApplicationThatIsThereAndLeavesIt) {
  ASSERT_EQ(QApplication::instance(), nullptr);
  char name[] = "harness";
  char* argv[] = {name, nullptr};
  int argc = 1;
  QApplication qt(argc, argv);
  int exitCode = -1;
  {
    TApplication application(argc, argv);
    exitCode = application.Execute([] {
      Application->Initialize();
      TTestForm::layout = kTestLayout;
      TTestForm* form = nullptr;
      Application->CreateForm(form);
      Application->Terminate();
      Application->Run();
    });
  }
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(QApplication::instance(), &qt);
}

// Without a display no QApplication can exist: the error goes to stderr.
TEST(ApplicationWithoutDisplay, ReportsOnStandardErrorWithExitCode1) {
  ASSERT_EQ(QApplication::instance(), nullptr);
  const std::string savedPlatform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
  const char* savedDisplay = std::getenv("DISPLAY");
  const std::string display = savedDisplay ? savedDisplay : "";
  for (const char* platform : {"xcb", ""}) {
    SCOPED_TRACE(platform);
    setenv("QT_QPA_PLATFORM", platform, 1);
    unsetenv("DISPLAY");
    char name[] = "/usr/bin/tessmir-probe";
    char* argv[] = {name, nullptr};
    int argc = 1;
    int exitCode = -1;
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
    EXPECT_EQ(err, "Exception Exception in module tessmir-probe: Cannot open the display: DISPLAY is not set.\n");
    EXPECT_EQ(QApplication::instance(), nullptr);
  }
  setenv("QT_QPA_PLATFORM", savedPlatform.c_str(), 1);
  if (savedDisplay) setenv("DISPLAY", display.c_str(), 1);
  else unsetenv("DISPLAY");
}

// Makes Qt's application on the platform and display given, as the program
// would; returns only if that succeeded.
void StartApplication(const char* platform, const char* display) {
  setenv("QT_QPA_PLATFORM", platform, 1);
  setenv("DISPLAY", display, 1);
  setenv("WAYLAND_DISPLAY", "tessmir-no-compositor", 1);
  char name[] = "/usr/bin/tessmir-probe";
  char* argv[] = {name, nullptr};
  int argc = 1;
  TApplication application(argc, argv);
}

// A display that is named but cannot be reached, or a platform that cannot
// start, is found as Qt starts, and Qt would abort: the program ends there
// as the last-resort handler would, Qt's own messages held back.
TEST(ApplicationWithoutDisplayDeathTest, APlatformThatCannotStartEndsTheProgramWithExitCode1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* platform;
    const char* error;  // a pattern
  };
  // No X server listens on display 1999 here, and no Wayland compositor runs.
  for (const Case& c : {Case{"xcb", "Cannot open the display :1999\\."}, Case{"", "Cannot open the display :1999\\."},
                        Case{"wayland", "This application failed to start because no Qt platform plugin could be "
                                        "initialized.*Available platform plugins are: [^\n]*\\."}}) {
    SCOPED_TRACE(c.platform);
    const std::string output = std::string("^Exception Exception in module tessmir-probe: ") + c.error + "\n$";
    EXPECT_EXIT((StartApplication(c.platform, ":1999"), std::exit(0)), testing::ExitedWithCode(1), output);
  }
}

}  // namespace
}  // namespace vcltest
