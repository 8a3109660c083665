// SPDX-License-Identifier: MIT
// A task's thread against a reader the test steers: the end comes once, on
// the apartment's thread and never inside Start; a stop cancels and joins;
// the deadline ends a reader that never returns by itself.

#include <gmock/gmock.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "boards/support/TaskThread.h"

namespace quorvane::sr::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Blocks in ReadAll until the test ends it or the task cancels it.
class SteeredReader final : public BlockingReader {
 public:
  // Waits on a predicate rather than a bare signal, so an end or a cancel that comes before the
  // thread gets here is found at once instead of missed.
  ReadEnd ReadAll() override {
    std::unique_lock lock(mutex_);
    // Written under the lock but read by the test without it, which holds because Finish has
    // joined the thread by then.
    readerThread = std::this_thread::get_id();
    changed_.wait(lock, [&] { return end_.has_value() || cancelled_; });
    // A cancel wins over an end when both are set.
    if (cancelled_) return {ReadEnd::Kind::Cancelled, {}};
    return *end_;
  }
  // The flag stays set, so a cancel that arrives before ReadAll has begun still makes it return,
  // as BlockingReader asks.
  void CancelRead() noexcept override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    ++cancels;
    changed_.notify_all();
  }
  // Needs no lock: the tests set samples before Start, and ReadAll leaves it alone.
  std::size_t SamplesRead() const noexcept override { return samples; }
  // Finish calls this only after joining, so ended also tells a test that the thread is gone.
  void Ended(Task::State state) noexcept override {
    ++ended;
    endedAs = state;
  }

  void End(ReadEnd end) {
    std::lock_guard lock(mutex_);
    end_ = std::move(end);
    changed_.notify_all();
  }

  std::size_t samples = 0;
  int cancels = 0;
  int ended = 0;
  // Running is no end, so a missing Ended call cannot pass for Filled or Stopped.
  Task::State endedAs = Task::State::Running;
  std::thread::id readerThread;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ReadEnd> end_;
  bool cancelled_ = false;
};

class Events final : public TaskEvents {
 public:
  // Records first, then runs the hook: the call is on the list even if the hook destroys the task.
  void Filled() override {
    calls.push_back("filled");
    if (onFilled) onFilled();
  }
  // Runs inside the event, while TaskThread::Deliver is still on the stack.
  std::function<void()> onFilled;
  void DataLost(LONG element, std::string message) override {
    calls.push_back("lost " + std::to_string(element) + ": " + message);
  }
  void CriticalError(std::string message) override { calls.push_back("error: " + message); }
  std::vector<std::string> calls;
};

// 10 samples every 1000 ticks: 10 ms, so the deadline is 1.02 s away.
constexpr TaskSetup kSetup{1, 0, 4, 1000, 10};

class TaskThreadTest : public ::testing::Test {
 protected:
  // The apartment belongs to the thread that calls CoInitialize, so Current is asked only after
  // it.
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    apartment_ = com::Apartment::Current();
  }
  // The task goes before its apartment closes, since its destructor still disarms a timer there.
  void TearDown() override {
    thread_.reset();
    CoUninitialize();
  }
  void Start() {
    thread_ = std::make_unique<TaskThread>(*apartment_, reader_, events_, "Device 1 (test)", kSetup);
    const Outcome started = thread_->Start();
    ASSERT_TRUE(started.Ok()) << started.message;
    // Holds however soon the reader ends: the end changes the state only when this thread pumps
    // the apartment.
    EXPECT_EQ(thread_->GetState(), Task::State::Running);
  }
  // The 5 s are a ceiling, and the first event ends the pump. They outlast the 1.02 s deadline, so
  // a lost end would show up as the deadline's error.
  bool AwaitEvent() {
    return apartment_->PumpUntil([&] { return !events_.calls.empty(); }, 5s);
  }

  com::Apartment* apartment_ = nullptr;
  SteeredReader reader_;
  Events events_;
  std::unique_ptr<TaskThread> thread_;
};

TEST_F(TaskThreadTest, TheEndComesOnceOnTheApartmentsThreadAfterStartHasReturned) {
  Start();
  reader_.End({ReadEnd::Kind::Filled, {}});
  EXPECT_TRUE(events_.calls.empty()) << "reported inside the call";
  ASSERT_TRUE(AwaitEvent());
  EXPECT_THAT(events_.calls, ElementsAre("filled"));
  EXPECT_NE(reader_.readerThread, std::this_thread::get_id());
  EXPECT_EQ(thread_->GetState(), Task::State::Filled);
  EXPECT_EQ(reader_.ended, 1);
  EXPECT_EQ(reader_.endedAs, Task::State::Filled);
  EXPECT_EQ(reader_.cancels, 0);
  // Stop sees Filled instead of Running and returns before it reaches CancelRead.
  thread_->Stop();
  EXPECT_EQ(reader_.cancels, 0) << "a filled task was cancelled";
}

// The samples go to the handler before the framework lets the device go:
// that stop (a cancel, a buffer's close, a round trip to iiod) comes after.
TEST_F(TaskThreadTest, TheEventGoesOutBeforeTheDeviceIsLetGo) {
  Start();
  // -1 tells a handler that never ran from one that ran and saw 0.
  int endedInHandler = -1;
  events_.onFilled = [&] {
    endedInHandler = reader_.ended;
    EXPECT_EQ(thread_->GetState(), Task::State::Filled);
  };
  reader_.End({ReadEnd::Kind::Filled, {}});
  ASSERT_TRUE(AwaitEvent());
  EXPECT_EQ(endedInHandler, 0);
  // Deliver calls Finish once the handler has returned, within the same pumped call.
  EXPECT_EQ(reader_.ended, 1) << "the device was not let go after the handler";
}

TEST_F(TaskThreadTest, AHandlerThatDestroysTheTaskLeavesItFinished) {
  Start();
  // The destructor does the joining here. Deliver then finds alive_ expired and leaves the freed
  // object alone, so ended is 1 and not 2.
  events_.onFilled = [&] { thread_.reset(); };
  reader_.End({ReadEnd::Kind::Filled, {}});
  ASSERT_TRUE(AwaitEvent());
  EXPECT_EQ(thread_, nullptr);
  EXPECT_EQ(reader_.ended, 1);
  EXPECT_EQ(reader_.endedAs, Task::State::Filled);
  EXPECT_EQ(reader_.cancels, 0);
}

struct EndCase {
  const char* name;
  ReadEnd end;
  const char* reported;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the struct's
// bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TaskThreadEndTest : public TaskThreadTest, public ::testing::WithParamInterface<EndCase> {};

// Lost takes its element, 4, from SamplesRead; Failed passes the reader's message on unchanged;
// for Cancelled the task writes the message itself from where_, the 4 and the setup's 10.
TEST_P(TaskThreadEndTest, AnEarlyEndIsReportedWithTheSamplesThatCame) {
  reader_.samples = 4;
  Start();
  reader_.End(GetParam().end);
  ASSERT_TRUE(AwaitEvent());
  EXPECT_THAT(events_.calls, ElementsAre(GetParam().reported));
  EXPECT_EQ(thread_->GetState(), Task::State::Stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, TaskThreadEndTest,
    ::testing::Values(EndCase{"Lost", {ReadEnd::Kind::Lost, "its buffer overran"}, "lost 4: its buffer overran"},
                      EndCase{"Failed", {ReadEnd::Kind::Failed, "it failed"}, "error: it failed"},
                      // Cancelled while nobody here stopped it.
                      EndCase{"CancelledOutside",
                              {ReadEnd::Kind::Cancelled, {}},
                              "error: Device 1 (test) ended the paced task after 4 of 10 samples"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskThreadTest, AStopCancelsTheReadJoinsAndReportsNothing) {
  Start();
  thread_->Stop();
  EXPECT_EQ(reader_.cancels, 1);
  EXPECT_EQ(reader_.ended, 1) << "the thread was not joined";
  EXPECT_EQ(reader_.endedAs, Task::State::Stopped);
  EXPECT_EQ(thread_->GetState(), Task::State::Stopped);
  // A predicate that is never true pumps for the whole 20 ms, so a call still posted by the thread
  // gets its chance to run and finds no owner in its link.
  apartment_->PumpUntil([] { return false; }, 20ms);
  EXPECT_TRUE(events_.calls.empty());
  thread_->Stop();
  EXPECT_EQ(reader_.cancels, 1) << "stopped twice";
}

// The reader finished, but its end had not been delivered when the stop came.
TEST_F(TaskThreadTest, AStopAfterTheReadsEndedStillReportsNothing) {
  Start();
  reader_.End({ReadEnd::Kind::Filled, {}});
  // Time for the thread to post its end, which stays queued because this thread does not pump. A
  // slower thread would not fail the test, as Stop joins it anyway.
  std::this_thread::sleep_for(10ms);
  thread_->Stop();
  apartment_->PumpUntil([] { return false; }, 20ms);
  EXPECT_TRUE(events_.calls.empty());
}

TEST_F(TaskThreadTest, AReaderThatNeverReturnsIsCancelledAtTheDeadline) {
  com::ManualClock clock;
  // Installed before Start, so that the deadline is armed on this clock.
  com::SetApartmentClock(&clock);
  reader_.samples = 3;
  Start();
  // Twice 10 ms and a second. The steps below stop 1 ms short of it, at 1019, and then reach it.
  EXPECT_EQ(TaskThread::Bound(kSetup), 1020ms);
  clock.Advance(1019ms);
  apartment_->RunPending();
  EXPECT_TRUE(events_.calls.empty());
  clock.Advance(1ms);
  apartment_->RunPending();
  EXPECT_THAT(events_.calls, ElementsAre("error: Device 1 (test) stopped sending: 3 of 10 samples came in 1.02 s"));
  EXPECT_EQ(reader_.cancels, 1);
  EXPECT_EQ(thread_->GetState(), Task::State::Stopped);
  // The clock is a local, so the apartment must let go of it before the test returns.
  com::SetApartmentClock(nullptr);
}

TEST_F(TaskThreadTest, TheEndOfATaskWhoseApartmentClosedIsDropped) {
  Start();
  CoUninitialize();
  reader_.End({ReadEnd::Kind::Filled, {}});
  thread_.reset();  // joins: the post went to a closed apartment
  EXPECT_TRUE(events_.calls.empty());
  // Opens an apartment again to balance the CoUninitialize in TearDown.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
}

TEST_F(TaskThreadTest, ATaskStoppedOnAnotherThreadIsNeverCalledAgain) {
  Start();
  // Joined at once, so the task is fully destroyed before the apartment is pumped.
  std::thread([this] { thread_.reset(); }).join();
  EXPECT_EQ(reader_.cancels, 1);
  apartment_->PumpUntil([] { return false; }, 20ms);
  EXPECT_TRUE(events_.calls.empty());
}

}  // namespace
}  // namespace quorvane::sr::testing
