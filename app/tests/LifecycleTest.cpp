// SPDX-License-Identifier: MIT
// The window's life as the program runs it: closing it, the keys
// that must not, resizing, the order of the end, and a start that fails.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/tests/MainFormFixture.h"
#include "platform/com/Apartment.h"
#include "platform/com/Registry.h"
#include "testing/ExpectedCalls.h"

namespace {

using namespace std::chrono_literals;
using recording::CALL;
using recording::Kind;
using recording::PUT;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace dispid = quorvane::dispid;

// What UnloadDriver sends, and nothing else, at the program's end.
const std::vector<recording::ExpectedCall> kUnloadDriver = {
    {2, PUT, dispid::Req_op, VT_I4, 1},
    {2, CALL, dispid::Refresh},
    {2, PUT, dispid::Req_DLL_name, VT_BSTR, nullptr},
    {1, PUT, dispid::Req_DLL_name, VT_BSTR, nullptr},
};

int LastSeq(const std::vector<recording::Call>& calls, int instance, Kind kind) {
  int seq = 0;
  for (const recording::Call& c : calls)
    if (c.instance == instance && c.kind == kind) seq = c.seq;
  return seq;
}
int Count(const std::vector<recording::Call>& calls, int instance, Kind kind) {
  int n = 0;
  for (const recording::Call& c : calls) n += c.instance == instance && c.kind == kind;
  return n;
}

// What the program does at its end, seen from the two control objects.
struct EndSeen {
  int refreshes = 0;
  bool windowVisible = true;
  bool bothAlive = false;
};

class LifecycleTest : public MainFormFixture {
 protected:
  // Notes the window's state when UnloadDriver's Refresh reaches SR_AI.
  void WatchTheEnd() {
    srAI().onRefresh = [this](recording::Instance&) {
      ++seen.refreshes;
      seen.windowVisible = frmTessmir && frmTessmir->Widget() && frmTessmir->Widget()->isVisible();
      seen.bothAlive = srDI().Alive() && srAI().Alive();
    };
  }

  // The end's calls and objects: UnloadDriver's calls once, with the window
  // hidden and both controls alive, then each object let go.
  void ExpectTheEnd(std::size_t mark) {
    EXPECT_TRUE(recording::InvokesAre(recorder().InvokesSince(mark), kUnloadDriver));
    EXPECT_EQ(seen.refreshes, 1);
    EXPECT_FALSE(seen.windowVisible) << "the window is hidden before UnloadDriver";
    EXPECT_TRUE(seen.bothAlive) << "both controls answer during UnloadDriver";
    const auto& calls = recorder().Calls();
    const int lastInvoke = recorder().InvokesSince(mark).empty() ? 0 : recorder().InvokesSince(mark).back().seq;
    for (int instance : {1, 2}) {
      SCOPED_TRACE("object " + std::to_string(instance));
      EXPECT_EQ(Count(calls, instance, Kind::Load), 1) << "activated once, before UnloadDriver's first call";
      EXPECT_EQ(Count(calls, instance, Kind::Release), 1);
      EXPECT_GT(LastSeq(calls, instance, Kind::Release), lastInvoke) << "released after UnloadDriver";
      EXPECT_GT(LastSeq(calls, instance, Kind::Release), LastSeq(calls, instance, Kind::Unadvise));
      EXPECT_FALSE(recorder().GetInstance(instance).Alive());
    }
    EXPECT_THAT(shown(), IsEmpty());
  }

  EndSeen seen;
};

// --- Closing, keys and resizing on the program's window ---------------------
//
// The forms layer's own tests take every close path, Enter and Escape under
// each kind of focus, and a growing and shrinking window; here the program's
// window goes through one of each, for what only the program adds: the end
// it runs, its windowless controls, and the step back from maximised.

void ActivateAndWait(TfrmTessmir& form) {
  QWidget* window = form.Widget();
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window)) ADD_FAILURE() << "the window did not become active";
}

TEST_F(LifecycleTest, TheCloseButtonEndsTheLoopThenUnloadDriverRunsOnceWithBothControlsAlive) {
  StartProgram();
  WatchTheEnd();
  bool visibleInLoop = false;
  RunLoop([&] {
    visibleInLoop = frmTessmir->Widget()->isVisible();
    QTest::mouseClick(frmTessmir->BitBtn1->Widget(), Qt::LeftButton);
  });
  EXPECT_TRUE(visibleInLoop) << "the run step shows the window";
  ASSERT_NE(frmTessmir, nullptr);
  EXPECT_FALSE(frmTessmir->Widget()->isVisible()) << "closing hides the window";
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(recorder().InvokeCount(), 0) << "closing destroys nothing: UnloadDriver waits for the end";

  const std::size_t mark = recorder().Mark();
  EndProgram();
  ExpectTheEnd(mark);
}

// The close button holds the focus: Enter or Escape there is the likeliest
// to close the window by mistake.
TEST_F(LifecycleTest, EnterAndEscapeOnTheCloseButtonLeaveTheWindowOpen) {
  StartProgram();
  bool stillOpen = false;
  RunLoop([&] {
    ActivateAndWait(*frmTessmir);
    frmTessmir->BitBtn1->SetFocus();
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter})
      QTest::keyClick(QApplication::focusWidget(), key);
    Application->ProcessMessages();
    stillOpen = frmTessmir->Widget()->isVisible() && !Application->Terminated();
    frmTessmir->BitBtn1->Click();
  });
  EXPECT_TRUE(stillOpen);
}

struct Resizing {
  const char* name;
  std::vector<void (*)(QWidget*)> steps;
  bool scrollBars;  // after the last step
};

void PrintTo(const Resizing& r, std::ostream* out) { *out << r.name; }

class ResizingTest : public LifecycleTest, public ::testing::WithParamInterface<Resizing> {};

// Every control's bounds, the windowless control objects' included.
std::vector<QRect> Geometries() {
  std::vector<QRect> out;
  for (int i = 0; i < frmTessmir->ControlCount(); ++i) {
    TControl* c = frmTessmir->Controls(i);
    out.push_back(c->Widget() ? c->Widget()->geometry() : QRect(c->Left(), c->Top(), c->Width(), c->Height()));
  }
  return out;
}

bool ScrollBarsShown() {
  auto* area = frmTessmir->Widget()->findChild<QScrollArea*>();
  return area && (area->horizontalScrollBar()->isVisible() || area->verticalScrollBar()->isVisible());
}

TEST_P(ResizingTest, MovesNoControl) {
  StartProgram();
  std::vector<QRect> atStart;
  std::vector<std::vector<QRect>> afterEachStep;
  bool scrollBars = !GetParam().scrollBars;
  RunLoop([&] {
    QWidget* window = frmTessmir->Widget();
    atStart = Geometries();
    for (auto step : GetParam().steps) {
      step(window);
      Application->ProcessMessages();
      afterEachStep.push_back(Geometries());
    }
    scrollBars = ScrollBarsShown();
    frmTessmir->BitBtn1->Click();
  });
  ASSERT_EQ(afterEachStep.size(), GetParam().steps.size());
  for (std::size_t i = 0; i < afterEachStep.size(); ++i) EXPECT_EQ(afterEachStep[i], atStart) << "after step " << i + 1;
  EXPECT_EQ(scrollBars, GetParam().scrollBars);
}

INSTANTIATE_TEST_SUITE_P(
    Window, ResizingTest,
    ::testing::Values(Resizing{"SmallerThanItsControlsScrolls", {[](QWidget* w) { w->resize(200, 150); }}, true},
                      Resizing{"MaximisedThenRestored",
                               {[](QWidget* w) { w->showMaximized(); }, [](QWidget* w) { w->showNormal(); }},
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The end ------------------------------------------------------------------

TEST_F(LifecycleTest, UnloadDriverRunsOnceEvenWhenNothingWasStarted) {
  StartProgram();
  WatchTheEnd();
  const std::size_t mark = recorder().Mark();
  RunLoop([] { frmTessmir->BitBtn1->Click(); });
  EndProgram();
  ExpectTheEnd(mark);
}

TEST_F(LifecycleTest, ComIsUninitialisedOnlyAfterBothControlsAreGone) {
  StartProgram();
  RunLoop([] { frmTessmir->BitBtn1->Click(); });

  // A timer that never fires is dropped by the apartment's last
  // CoUninitialize; what its guard sees then is what was gone before it.
  struct Guard {
    std::function<void()> onDrop;
    ~Guard() { onDrop(); }
  };
  bool dropped = false;
  int releasedWhenDropped = -1;
  auto guard = std::make_shared<Guard>(Guard{[&] {
    dropped = true;
    releasedWhenDropped = Count(recorder().Calls(), 1, Kind::Release) + Count(recorder().Calls(), 2, Kind::Release);
  }});
  com::Apartment::Current()->StartTimer(1h, false, [guard] {});
  guard.reset();

  EndProgram();
  EXPECT_TRUE(dropped) << "COM was not uninitialised";
  EXPECT_EQ(releasedWhenDropped, 2) << "COM went before the controls";
  EXPECT_EQ(com::Apartment::Current(), nullptr);
}

// --- The whole entry ----------------------------------------------------------

TEST_F(LifecycleTest, TheEntryEndsWithExitCodeZeroAfterANormalClose) {
  std::size_t mark = 0;
  const int exitCode = RunEntry([&](recording::Recorder& r) { mark = r.Mark(); }, [] { frmTessmir->BitBtn1->Click(); });
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(recording::InvokesAre(recorder().InvokesSince(mark), kUnloadDriver));
  EXPECT_FALSE(srDI().Alive() || srAI().Alive());
  EXPECT_EQ(com::Apartment::Current(), nullptr) << "COM uninitialised at the end";
  EXPECT_THAT(shown(), IsEmpty());
}

// A registry folder of the test's own with no class in it, so that nothing
// the build registered is found.
class EmptyRegistry {
 public:
  EmptyRegistry() : previous_(com::RegistryFolder()) {
    folder_ = std::filesystem::temp_directory_path() / ("tessmir-empty-registry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    com::SetRegistryFolder(folder_);
  }
  ~EmptyRegistry() {
    com::SetRegistryFolder(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

struct StartFailure {
  const char* name;
  bool registered;
  int refusingInstance;  // the object that offers no IPersistStreamInit, or 0
  const char* systemText;
};

void PrintTo(const StartFailure& f, std::ostream* out) { *out << f.name; }

const StartFailure kStartFailures[] = {
    {"ControlNotRegistered", false, 0, "Class not registered"},
    {"SrDiWithoutPersistence", true, 1, "No such interface supported"},
    {"SrAiWithoutPersistence", true, 2, "No such interface supported"},
};

class StartFailureTest : public LifecycleTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, ShowsApplicationErrorAndEndsWithExitCodeOneWithoutShowingTheWindow) {
  const StartFailure& failure = GetParam();
  EmptyRegistry registry;

  // Every window the program would show, counted from outside it.
  struct ShowCounter : QObject {
    int windowsShown = 0;
    bool eventFilter(QObject* object, QEvent* event) override {
      if (event->type() == QEvent::Show && object->isWidgetType() && static_cast<QWidget*>(object)->isWindow())
        ++windowsShown;
      return false;
    }
  };
  ShowCounter counter;
  bool loopReached = false;
  const int exitCode = RunEntry(
      [&](recording::Recorder& r) {
        qApp->installEventFilter(&counter);
        if (failure.refusingInstance) r.GetInstance(failure.refusingInstance).refusePersist = true;
      },
      [&] {
        loopReached = true;
        Application->Terminate();
      },
      failure.registered);

  EXPECT_EQ(exitCode, 1);
  EXPECT_FALSE(loopReached);
  EXPECT_EQ(counter.windowsShown, 0);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].title, "Application Error");
  EXPECT_THAT(shown()[0].message, HasSubstr("EOleSysError"));
  EXPECT_THAT(shown()[0].message, HasSubstr(failure.systemText));
  // Neither handler ran: FormCreate touches no control object, UnloadDriver
  // would have called both; and the half-built window let go of what it made.
  EXPECT_EQ(recorder().InvokeCount(), 0);
  for (int i = 1; i <= recorder().InstanceCount(); ++i) EXPECT_FALSE(recorder().GetInstance(i).Alive()) << i;
  EXPECT_EQ(com::Apartment::Current(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(EachCause, StartFailureTest, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
