// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/tests/Support.h"

namespace {

using namespace std::chrono_literals;
using com::Apartment;

// Time stands still until a test calls Advance, so due times can be compared exactly and no test
// waits for them.
class FakeClock final : public com::Clock {
 public:
  time_point Now() const override { return now_; }
  // The cast drops what is finer than the clock's own tick.
  void Advance(std::chrono::nanoseconds d) { now_ += std::chrono::duration_cast<time_point::duration>(d); }

 private:
  time_point now_{std::chrono::hours(1000)};
};

// Each test runs in an apartment of its own thread, under a watchdog.
class ApartmentTest : public testing::Test {
 protected:
  // S_OK, not S_FALSE, shows that the thread held no count left over from an earlier test. A fatal
  // failure here makes gtest skip the test body.
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    apartment_ = Apartment::Current();
    ASSERT_NE(apartment_, nullptr);
  }
  // Gives back the one CoInitialize of SetUp. A test that closes the apartment itself must
  // initialise again before it ends, or the counts no longer match.
  void TearDown() override {
    // Handlers set by the tests capture locals of the test body, which are gone by now, so the
    // handler goes before anything else runs.
    com::SetUnhandledErrorHandler(nullptr);
    CoUninitialize();
    EXPECT_EQ(Apartment::Current(), nullptr);
  }
  // The clock is a member of the fixture, so it still exists while TearDown closes the apartment.
  void UseFakeClock() { com::SetApartmentClock(&clock_); }
  // Pumps what the fake clock says is due now.
  void Pump() {
    // The condition never holds and the timeout is zero, so this pumps without waiting and its
    // result says nothing.
    apartment_->PumpUntil([] { return false; }, 0ns);
  }

  comtest::Watchdog watchdog_;
  Apartment* apartment_ = nullptr;
  FakeClock clock_;
};

// Sets a flag when destroyed, to show when a dropped call's function dies.
struct Tracker {
  // Held through a shared_ptr in the tests, because std::function needs a callable that can be
  // copied. The copies share one Tracker, and the flag is set when the last of them dies.
  explicit Tracker(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
  ~Tracker() { destroyed_ = true; }
  std::atomic<bool>& destroyed_;
};

// A pipe whose read end a test watches.
class Pipe {
 public:
  // Nonblocking, so that Drain gets -1 from an empty pipe instead of stopping the pump inside a
  // watch's call.
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0) ADD_FAILURE() << "no pipe";
    read_ = ends[0];
    write_ = ends[1];
  }
  ~Pipe() {
    CloseWriter();
    if (read_ >= 0) ::close(read_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int reader() const { return read_; }
  void Write(char byte = 'x') { EXPECT_EQ(::write(write_, &byte, 1), 1); }
  // The exchange makes a second call do nothing. The destructor calls this again after a test has,
  // and must not close a number that may since belong to another file.
  void CloseWriter() {
    if (write_ >= 0) ::close(std::exchange(write_, -1));
  }
  // What was waiting: the bytes read, 0 at the end of the file, -1 when nothing is there.
  int Drain() {
    char buffer[64];
    int total = 0;
    // Reads until nothing is left. With two bytes waiting the first read gives 2, the next -1, and
    // the result is 2. If the writer is closed behind some data, this call returns the count and
    // the next one returns 0.
    for (;;) {
      const ssize_t n = ::read(read_, buffer, sizeof buffer);
      if (n > 0) {
        total += static_cast<int>(n);
        continue;
      }
      return total > 0 ? total : static_cast<int>(n);
    }
  }

 private:
  int read_ = -1, write_ = -1;
};

// Asks without waiting. Any event counts, a hang-up or an error as well as data, because poll
// reports those unasked.
bool PollsReadable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Stands outside the fixture because it has to begin on a thread without an apartment.
TEST(CoInitializeTest, CountsPerThread) {
  comtest::Watchdog watchdog;
  int dummy = 0;
  // A reserved argument that is not null is refused and leaves no count behind, as the null
  // apartment after it shows.
  EXPECT_EQ(CoInitialize(&dummy), E_INVALIDARG);
  EXPECT_EQ(Apartment::Current(), nullptr);
  CoUninitialize();  // without CoInitialize: nothing happens
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  Apartment* first = Apartment::Current();
  ASSERT_NE(first, nullptr);
  // S_FALSE counts just as S_OK does, so this thread now owes two calls of CoUninitialize.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  std::thread([first] {
    // Another thread is not initialised by this one, and gets its own apartment.
    EXPECT_EQ(Apartment::Current(), nullptr);
    // A fatal assertion here leaves only the lambda, not the test.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_NE(Apartment::Current(), first);
    CoUninitialize();
  }).join();
  CoUninitialize();
  EXPECT_EQ(Apartment::Current(), first);  // one CoInitialize still counts
  CoUninitialize();
  EXPECT_EQ(Apartment::Current(), nullptr);
}

// RunPending returns whether it found work, so the second call, on an empty queue, gives false.
TEST_F(ApartmentTest, PostedCallsRunInOrderOnlyWhenPumped) {
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) apartment_->Post([&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(ran.empty());  // never inside the post
  EXPECT_TRUE(apartment_->RunPending());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(apartment_->RunPending());
}

// The child is posted while "a" runs, when "b" is already queued, so it goes behind "b". One
// RunPending goes on until the grandchild has run too.
TEST_F(ApartmentTest, APostThatPostsRunsAfterWhatWasQueued) {
  std::vector<std::string> ran;
  apartment_->Post([&] {
    ran.push_back("a");
    apartment_->Post([&] {
      ran.push_back("a's child");
      apartment_->Post([&] { ran.push_back("a's grandchild"); });
    });
  });
  apartment_->Post([&] { ran.push_back("b"); });
  EXPECT_TRUE(apartment_->RunPending());
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "a's child", "a's grandchild"}));
}

// Call 1 pumps while the outer pump is still busy with it. Whichever of the two pumps runs 2 and
// 3, they must run once each and in order.
TEST_F(ApartmentTest, ANestedPumpKeepsThePostingOrder) {
  std::vector<int> ran;
  apartment_->Post([&] {
    ran.push_back(1);
    apartment_->RunPending();  // as a modal loop inside a call would
  });
  apartment_->Post([&] { ran.push_back(2); });
  apartment_->Post([&] { ran.push_back(3); });
  apartment_->RunPending();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST_F(ApartmentTest, ACallThatAlwaysPostsItselfDoesNotHoldThePump) {
  int runs = 0;
  // The function captures itself by reference, so each queued copy reaches this local. One copy is
  // still queued when the test ends, and TearDown has to drop it without running it, since its
  // locals are gone.
  std::function<void()> again = [&] {
    ++runs;
    apartment_->Post(again);
  };
  apartment_->Post(again);
  EXPECT_TRUE(apartment_->RunPending());
  // Follow-on posts do run within one pump, hence more than one run, but the pump must end
  // although the queue never empties.
  EXPECT_GT(runs, 1);
  const int afterFirst = runs;
  EXPECT_TRUE(apartment_->RunPending());  // what was left stayed queued
  EXPECT_GT(runs, afterFirst);
}

// The call has to run on the apartment's thread, not on the poster's. That is why ranOn can be a
// plain variable: the pumping thread both writes and reads it.
TEST_F(ApartmentTest, APostFromAnotherThreadWakesThePump) {
  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    apartment_->Post([&] {
      ranOn = std::this_thread::get_id();
      ran = true;
    });
  });
  // No timeout to fall back on: only the post's wakeup ends the wait (the watchdog catches a miss).
  EXPECT_TRUE(apartment_->PumpUntil([&] { return ran.load(); }, 24h));
  poster.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

// The vectors need no lock: the posters only post, while the calls that append and the total that
// counts both run on the pumping thread.
TEST_F(ApartmentTest, PostsFromManyThreadsAllRunEachInItsOrder) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) apartment_->Post([&, t, i] { seen[t].push_back(i); });
    });
  auto total = [&] {
    std::size_t n = 0;
    for (const auto& s : seen) n += s.size();
    return n;
  };
  // Ends after 4 * 200 = 800 calls. A lost post would leave the condition false and the pump
  // waiting.
  EXPECT_TRUE(apartment_->PumpUntil([&] { return total() == kThreads * kEach; }, 24h));
  for (auto& p : posters) p.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), std::size_t{kEach});
    // Only the order within one poster is checked; how the posts of different threads interleave
    // is left open.
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

// No fake clock is set, so the pump really sleeps until the timer is due. Once fired, a one-shot
// timer leaves no due time behind.
TEST_F(ApartmentTest, TimersFireOnTheRealClock) {
  int fired = 0;
  apartment_->StartTimer(5ms, false, [&] { ++fired; });
  EXPECT_TRUE(apartment_->PumpUntil([&] { return fired == 1; }, 24h));
  EXPECT_FALSE(apartment_->NextDue().has_value());
}

TEST_F(ApartmentTest, PumpUntilGivesUpAtItsTimeout) {
  // False means that the condition did not hold by the timeout.
  EXPECT_FALSE(apartment_->PumpUntil([] { return false; }, 20ms));
  int ran = 0;
  apartment_->Post([&] { ++ran; });
  EXPECT_TRUE(apartment_->PumpUntil([&] { return ran == 1; }, 0ns));  // still pumps once
}

// Tests the edge of the due time: nothing at 9 ms, one call at exactly 10 ms, and no second call
// at 110 ms.
TEST_F(ApartmentTest, OneShotTimerFiresOnceWhenDue) {
  UseFakeClock();
  int fired = 0;
  apartment_->StartTimer(10ms, false, [&] { ++fired; });
  ASSERT_EQ(apartment_->NextDue(), clock_.Now() + 10ms);
  clock_.Advance(9ms);
  Pump();
  EXPECT_EQ(fired, 0);
  clock_.Advance(1ms);
  Pump();
  EXPECT_EQ(fired, 1);
  clock_.Advance(100ms);
  Pump();
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(apartment_->NextDue().has_value());
}

// The pumps come at 15, 22, 25 and 35 ms. The first serves the time due at 10, the second that at
// 20, the third finds 30 still ahead, and the fourth serves it. Counting from the late calls
// instead would drift away from 40 as the next due time.
TEST_F(ApartmentTest, RepeatingTimerKeepsItsPace) {
  UseFakeClock();
  const auto start = clock_.Now();
  std::vector<std::chrono::nanoseconds> firedAt;
  apartment_->StartTimer(10ms, true, [&] { firedAt.push_back(clock_.Now() - start); });
  // Pumped late each time, it still falls due every 10 ms from its start.
  for (auto step : {15ms, 7ms, 3ms, 10ms}) {
    clock_.Advance(step);
    Pump();
  }
  EXPECT_EQ(firedAt, (std::vector<std::chrono::nanoseconds>{15ms, 22ms, 35ms}));
  EXPECT_EQ(apartment_->NextDue(), start + 40ms);
  // Behind by several intervals, it catches up, once per interval.
  clock_.Advance(30ms);  // now at 65 ms: due at 40, 50, 60
  // Three calls for 40, 50 and 60 join the three before, which makes six and leaves 70 as the
  // next.
  Pump();
  EXPECT_EQ(firedAt.size(), 6u);
  EXPECT_EQ(apartment_->NextDue(), start + 70ms);
}

// Near the end of the clock's range a repeating timer's next due time cannot
// be told: it fires for the last time there, instead of wrapping round to
// long ago and firing again at once in every round of every pump.
TEST_F(ApartmentTest, ARepeatingTimerWhoseNextDueTimeIsPastTheClocksEndFiresItsLast) {
  using Duration = Apartment::time_point::duration;
  constexpr Duration kEnd = Duration::max();
  // A fresh FakeClock does not start at zero, so kEnd - start is the farthest it can be advanced
  // without overflow.
  const Duration start = FakeClock().Now().time_since_epoch();
  struct Case {
    const char* name;
    Duration advanceFirst;  // before the timer starts
    Duration interval;
    Duration untilDue;  // after it starts
  };
  // In the first case the timer starts 5 ms before the end with an interval of 10 ms, so its due
  // time is held at the end. In the second the interval is half of the remaining range plus 1 ms:
  // the first due time fits, and the second would lie 2 ms past the end.
  const Case cases[] = {
      // Due at the clock's very end, its start having saturated there.
      {"started just before the end", kEnd - start - Duration(5ms), Duration(10ms), Duration(5ms)},
      // Due once well inside the range, its next time past the end.
      {"interval longer than what is left", Duration(0), (kEnd - start) / 2 + Duration(1ms),
       (kEnd - start) / 2 + Duration(1ms)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes a clock of its own, because the first one ends at the limit of the range.
    FakeClock clock;
    com::SetApartmentClock(&clock);
    clock.Advance(c.advanceFirst);
    int fired = 0;
    apartment_->StartTimer(c.interval, true, [&] { ++fired; });
    clock.Advance(c.untilDue);
    Pump();
    EXPECT_EQ(fired, 1);
    // Time has not moved. A next due time wrapped round into the past would fire again here.
    Pump();
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(apartment_->NextDue().has_value());
    // Detached before the local clock goes out of scope at the end of this round.
    com::SetApartmentClock(nullptr);
  }
}

// All three timers fire at the first 10 ms. By the second, ta has been stopped from outside and ts
// by its own call, so only b reaches two.
TEST_F(ApartmentTest, StoppedTimersNeverFireAgain) {
  UseFakeClock();
  int a = 0, b = 0, self = 0;
  Apartment::TimerId ta = apartment_->StartTimer(10ms, true, [&] { ++a; });
  apartment_->StartTimer(10ms, true, [&] { ++b; });
  // Declared ahead of the timer because the call captures it by reference. The id is assigned
  // before any pump can run the call.
  Apartment::TimerId ts = 0;
  ts = apartment_->StartTimer(10ms, true, [&] {
    ++self;
    apartment_->StopTimer(ts);  // from inside its own call
  });
  clock_.Advance(10ms);
  Pump();
  apartment_->StopTimer(ta);
  apartment_->StopTimer(ta);     // twice: nothing happens
  apartment_->StopTimer(98765);  // unknown: nothing happens
  clock_.Advance(10ms);
  Pump();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(self, 1);
  EXPECT_NE(ta, ts);
}

// A stop from another thread need only have taken effect once the next pump is over. The count is
// therefore read after that pump and compared later, not required to be zero.
TEST_F(ApartmentTest, ATimerStoppedFromAnotherThreadNeverFiresAfterTheNextPump) {
  UseFakeClock();
  int stopped = 0, kept = 0;
  const Apartment::TimerId id = apartment_->StartTimer(10ms, true, [&] { ++stopped; });
  apartment_->StartTimer(10ms, true, [&] { ++kept; });
  std::thread([this, id] { apartment_->StopTimer(id); }).join();
  clock_.Advance(10ms);
  Pump();
  const int afterStop = stopped;
  clock_.Advance(10ms);
  Pump();
  clock_.Advance(10ms);
  Pump();
  EXPECT_EQ(stopped, afterStop);
  EXPECT_EQ(kept, 3) << "only the stopped timer stops";
}

// A timer of 0 ns is due as soon as it is started, and the pump that is running the post must
// still notice it before it returns.
TEST_F(ApartmentTest, ATimerStartedByACallFiresInTheSamePumpWhenDue) {
  UseFakeClock();
  std::vector<std::string> ran;
  apartment_->Post([&] {
    ran.push_back("post");
    apartment_->StartTimer(0ns, false, [&] { ran.push_back("timer"); });
  });
  EXPECT_TRUE(apartment_->RunPending());
  EXPECT_EQ(ran, (std::vector<std::string>{"post", "timer"}));
}

// The earliest timer is neither the first nor the last one started, so the order of starting
// cannot give the right answer by chance. Stopping it brings the one at 20 ms forward.
TEST_F(ApartmentTest, NextDueIsTheEarliestTimer) {
  UseFakeClock();
  EXPECT_FALSE(apartment_->NextDue().has_value());
  apartment_->StartTimer(30ms, false, [] {});
  Apartment::TimerId early = apartment_->StartTimer(10ms, true, [] {});
  apartment_->StartTimer(20ms, false, [] {});
  EXPECT_EQ(apartment_->NextDue(), clock_.Now() + 10ms);
  apartment_->StopTimer(early);
  EXPECT_EQ(apartment_->NextDue(), clock_.Now() + 20ms);
}

// A repeating timer with no positive interval would be due again at once without end. The last
// line checks that a refused timer is not left in the list.
TEST_F(ApartmentTest, RepeatingTimerNeedsAnInterval) {
  EXPECT_THROW(apartment_->StartTimer(0ns, true, [] {}), com::HResultError);
  EXPECT_THROW(apartment_->StartTimer(-1ms, true, [] {}), com::HResultError);
  EXPECT_THROW(apartment_->StartTimer(1ms, false, nullptr), com::HResultError);
  EXPECT_FALSE(apartment_->NextDue().has_value());
}

// Waiting cannot move a fake clock, so a pump that slept until the due time would never see it
// come. It serves what is due now and gives up, whatever its timeout.
TEST_F(ApartmentTest, PumpWithAFakeClockReturnsWhenNothingIsDue) {
  UseFakeClock();
  int fired = 0;
  apartment_->StartTimer(1h, false, [&] { ++fired; });
  // The real hour does not pass: the pump returns at once, time being the test's.
  EXPECT_FALSE(apartment_->PumpUntil([&] { return fired == 1; }, 2h));
  clock_.Advance(1h);
  EXPECT_TRUE(apartment_->PumpUntil([&] { return fired == 1; }, 0ns));
}

// The count rises when a host sleeping until NextDue would have to look again: the first timer
// gives 1, an earlier one at 10 ms gives 2, stopping that one gives 3, and a post from another
// thread gives 4. Changes behind the earliest due time leave it alone.
TEST_F(ApartmentTest, WakeupIsCalledForPostsAndEarlierDueTimes) {
  UseFakeClock();
  std::atomic<int> wakeups{0};
  apartment_->SetWakeup([&] { ++wakeups; });
  Apartment::TimerId later = apartment_->StartTimer(20ms, false, [] {});
  EXPECT_EQ(wakeups, 1);
  apartment_->StartTimer(30ms, false, [] {});  // not the earliest: no wakeup
  EXPECT_EQ(wakeups, 1);
  Apartment::TimerId earlier = apartment_->StartTimer(10ms, false, [] {});
  EXPECT_EQ(wakeups, 2);
  apartment_->StopTimer(later);  // not the earliest either
  EXPECT_EQ(wakeups, 2);
  apartment_->StopTimer(earlier);
  EXPECT_EQ(wakeups, 3);
  std::thread([&] { apartment_->Post([] {}); }).join();
  EXPECT_EQ(wakeups, 4);
  // With the function taken away a post still queues, but the count stays at 4.
  apartment_->SetWakeup(nullptr);
  apartment_->Post([] {});
  EXPECT_EQ(wakeups, 4);
}

// Each failure goes to the handler on its own, the post's before the timer's, and the second post
// still runs. An HResultError reports the text of its code.
TEST_F(ApartmentTest, AFailingCallIsReportedAndThePumpGoesOn) {
  std::vector<std::string> reported;
  com::SetUnhandledErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      reported.push_back(error.what());
    }
  });
  int after = 0;
  apartment_->Post([] { throw std::runtime_error("posted call failed"); });
  apartment_->StartTimer(0ns, false, [] { throw com::HResultError(E_FAIL); });
  apartment_->Post([&] { ++after; });
  apartment_->RunPending();
  EXPECT_EQ(after, 1);
  EXPECT_EQ(reported, (std::vector<std::string>{"posted call failed", "Unspecified error"}));
}

// The post only queues the call, so capturing can begin after it; the message is written when the
// pump runs.
TEST_F(ApartmentTest, WithoutAHandlerFailuresGoToStderr) {
  apartment_->Post([] { throw std::runtime_error("nobody listens"); });
  testing::internal::CaptureStderr();
  apartment_->RunPending();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("nobody listens"), std::string::npos);
}

TEST_F(ApartmentTest, TheLastUninitializeDropsPendingWork) {
  UseFakeClock();
  std::atomic<bool> postDestroyed{false}, timerDestroyed{false};
  bool ran = false;
  // The only references are moved into the queued functions, so the flags tell when the apartment
  // has destroyed those functions.
  auto postTracker = std::make_shared<Tracker>(postDestroyed);
  auto timerTracker = std::make_shared<Tracker>(timerDestroyed);
  apartment_->Post([&ran, t = std::move(postTracker)] { ran = true; });
  apartment_->StartTimer(1ms, true, [&ran, t = std::move(timerTracker)] { ran = true; });

  // Adds a second count, so the first CoUninitialize below is not the one that closes the
  // apartment.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();  // not the last: nothing dropped
  EXPECT_FALSE(postDestroyed);

  CoUninitialize();
  EXPECT_TRUE(postDestroyed);
  EXPECT_TRUE(timerDestroyed);
  // A post to the closed apartment, as another thread holding it might make, is dropped.
  std::atomic<bool> lateDestroyed{false};
  // The pointer is used after the apartment was closed, so the object has to outlive its last
  // CoUninitialize. The post is destroyed at once, not kept for the next initialise.
  apartment_->Post([t = std::make_shared<Tracker>(lateDestroyed)] {});
  EXPECT_TRUE(lateDestroyed);

  ASSERT_EQ(CoInitialize(nullptr), S_OK);  // for TearDown
  // The apartment that is opened again must not find the old post or timer.
  EXPECT_FALSE(Apartment::Current()->RunPending());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(Apartment::Current()->NextDue().has_value());
}

// Two writes before the pump give a single call that drains both bytes: a watch tells that there
// is something to read, not how often it was written.
TEST_F(ApartmentTest, AWatchIsCalledOnlyByAPumpWhileItsFileHasData) {
  Pipe pipe;
  std::vector<int> read;
  apartment_->WatchFile(pipe.reader(), [&] { read.push_back(pipe.Drain()); });
  EXPECT_FALSE(apartment_->RunPending()) << "nothing to read yet";
  EXPECT_FALSE(PollsReadable(apartment_->ReadyHandle()));
  pipe.Write();
  pipe.Write();
  EXPECT_TRUE(read.empty()) << "never before a pump";
  EXPECT_TRUE(PollsReadable(apartment_->ReadyHandle())) << "a loop watching the handle wakes";
  EXPECT_TRUE(apartment_->RunPending());
  EXPECT_EQ(read, (std::vector<int>{2}));
  EXPECT_FALSE(PollsReadable(apartment_->ReadyHandle())) << "drained: nothing more to serve";
  EXPECT_FALSE(apartment_->RunPending());
  EXPECT_EQ(read.size(), 1u);
}

// Unread data keeps the file ready, so a pump that went on until nothing was ready would never
// return. Each pump serves the watch once and leaves the handle readable for the next.
TEST_F(ApartmentTest, AWatchLeftUnreadIsCalledAgainOnceInEachPump) {
  Pipe pipe;
  int calls = 0;
  apartment_->WatchFile(pipe.reader(), [&] { ++calls; });
  pipe.Write();
  for (int pump = 1; pump <= 3; ++pump) {
    EXPECT_TRUE(apartment_->RunPending());
    EXPECT_EQ(calls, pump);
    EXPECT_TRUE(PollsReadable(apartment_->ReadyHandle())) << "still unread after pump " << pump;
  }
  pipe.Drain();
  EXPECT_FALSE(apartment_->RunPending());
  EXPECT_EQ(calls, 3);
}

// Stopping takes the file out of the watched set even though a byte is still waiting in it, so the
// handle falls silent.
TEST_F(ApartmentTest, AWatchMayStopItselfAndIsNeverCalledAgain) {
  Pipe pipe;
  int calls = 0;
  Apartment::WatchId self = 0;
  self = apartment_->WatchFile(pipe.reader(), [&] {
    ++calls;
    apartment_->StopWatch(self);  // its data left unread
  });
  pipe.Write();
  apartment_->RunPending();
  apartment_->RunPending();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(PollsReadable(apartment_->ReadyHandle()));
  apartment_->StopWatch(self);   // twice: nothing happens
  apartment_->StopWatch(98765);  // unknown: nothing happens
  // The same file may be watched again, under a new id.
  const Apartment::WatchId again = apartment_->WatchFile(pipe.reader(), [&] { calls += 10; });
  EXPECT_NE(again, self);
  // The byte from before is still unread, so the new watch is called without another write: 1 + 10
  // = 11.
  apartment_->RunPending();
  EXPECT_EQ(calls, 11);
}

// Either watch may be served first. The one that loses is stopped while it is ready but not yet
// called, and the second pump shows that its call was not merely put off.
TEST_F(ApartmentTest, AWatchStoppedByAnotherCallIsNotCalledEvenIfReadyInTheSamePump) {
  Pipe first, second;
  std::vector<std::string> ran;
  Apartment::WatchId a = 0, b = 0;
  a = apartment_->WatchFile(first.reader(), [&] {
    ran.push_back("a");
    first.Drain();
    apartment_->StopWatch(b);
  });
  b = apartment_->WatchFile(second.reader(), [&] {
    ran.push_back("b");
    second.Drain();
    apartment_->StopWatch(a);
  });
  first.Write();
  second.Write();
  // Both are ready; whichever runs first stops the other, its data unread.
  apartment_->RunPending();
  apartment_->RunPending();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_FALSE(PollsReadable(apartment_->ReadyHandle()));
}

// As with timers, the stop may take effect only during the next pump, so the count is taken after
// it. Fresh data in each later round would then call a watch that was still alive.
TEST_F(ApartmentTest, AWatchStoppedFromAnotherThreadIsNeverCalledAfterTheNextPump) {
  Pipe stopped, kept;
  int stoppedCalls = 0, keptCalls = 0;
  const Apartment::WatchId id = apartment_->WatchFile(stopped.reader(), [&] {
    ++stoppedCalls;
    stopped.Drain();
  });
  apartment_->WatchFile(kept.reader(), [&] {
    ++keptCalls;
    kept.Drain();
  });
  stopped.Write();
  std::thread([this, id] { apartment_->StopWatch(id); }).join();
  apartment_->RunPending();
  const int afterStop = stoppedCalls;
  for (int pump = 1; pump <= 2; ++pump) {
    stopped.Write();
    kept.Write();
    apartment_->RunPending();
  }
  EXPECT_EQ(stoppedCalls, afterStop);
  EXPECT_EQ(keptCalls, 2) << "only the stopped watch stops";
}

// The post runs first and adds a watch whose file already has data. The two watches may be served
// in either order, but the post made by one of them comes last, still within the same RunPending.
TEST_F(ApartmentTest, AWatchStartedByACallIsServedInTheSamePump) {
  Pipe ready, other;
  std::vector<std::string> ran;
  other.Write();
  apartment_->Post([&] {
    ran.push_back("post");
    apartment_->WatchFile(other.reader(), [&] {
      ran.push_back("other");
      other.Drain();
    });
  });
  apartment_->WatchFile(ready.reader(), [&] {
    ran.push_back("ready");
    ready.Drain();
    apartment_->Post([&] { ran.push_back("posted by the watch"); });
  });
  ready.Write();
  EXPECT_TRUE(apartment_->RunPending());
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[0], "post");
  EXPECT_EQ(ran.back(), "posted by the watch");
}

// Without this rule the unread byte would call the watch again from inside its own call, one level
// deeper each time. In the first pump the other watch is called once, by whichever pump comes to
// it first.
TEST_F(ApartmentTest, APumpNestedInAWatchsCallPassesThatWatchBy) {
  Pipe own, other;
  int ownCalls = 0, otherCalls = 0;
  apartment_->WatchFile(own.reader(), [&] {
    ++ownCalls;
    // As a modal box inside the call would: its data is still unread.
    apartment_->RunPending();
  });
  apartment_->WatchFile(other.reader(), [&] {
    ++otherCalls;
    other.Drain();
  });
  own.Write();
  other.Write();
  apartment_->RunPending();
  EXPECT_EQ(ownCalls, 1);
  EXPECT_EQ(otherCalls, 1) << "the nested pump serves the others";
  apartment_->RunPending();
  EXPECT_EQ(ownCalls, 2) << "re-armed once its call returned";
}

// The hang-up persists, so the owner has to stop the watch when it reads the end, or every later
// pump would call it again.
TEST_F(ApartmentTest, AHangUpCallsTheWatchSoItsOwnerSeesTheEnd) {
  Pipe pipe;
  std::vector<int> read;
  Apartment::WatchId id = 0;
  id = apartment_->WatchFile(pipe.reader(), [&] {
    read.push_back(pipe.Drain());
    if (read.back() == 0) apartment_->StopWatch(id);
  });
  // No data ever: a pipe without writers polls as hung up, not readable.
  pipe.CloseWriter();
  EXPECT_TRUE(apartment_->RunPending());
  EXPECT_FALSE(apartment_->RunPending());
  EXPECT_EQ(read, (std::vector<int>{0})) << "called once, and read the end of the file";
}

// The pipe is drained before the throw, so the failing watch has nothing left to be called for and
// the report appears once.
TEST_F(ApartmentTest, AFailingWatchIsReportedAndThePumpGoesOn) {
  std::vector<std::string> reported;
  com::SetUnhandledErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      reported.push_back(error.what());
    }
  });
  Pipe failing, fine;
  int fineCalls = 0;
  apartment_->WatchFile(failing.reader(), [&] {
    failing.Drain();
    throw std::runtime_error("watch failed");
  });
  apartment_->WatchFile(fine.reader(), [&] {
    ++fineCalls;
    fine.Drain();
  });
  failing.Write();
  fine.Write();
  apartment_->RunPending();
  EXPECT_EQ(reported, (std::vector<std::string>{"watch failed"}));
  EXPECT_EQ(fineCalls, 1);
}

TEST_F(ApartmentTest, WatchFileRefusesWhatCannotBeWatched) {
  Pipe pipe, closed;
  const int closedFd = ::dup(closed.reader());
  ASSERT_GE(closedFd, 0);
  ::close(closedFd);
  std::FILE* regular = std::tmpfile();
  ASSERT_NE(regular, nullptr);
  // This watch stands during the cases below and makes the fourth of them a duplicate.
  apartment_->WatchFile(pipe.reader(), [] {});
  struct Case {
    const char* what;
    int fd;
    std::function<void()> call;
  };
  for (const Case& c :
       {Case{"a negative fd", -1, [] {}}, Case{"an fd not open", closedFd, [] {}},
        Case{"a regular file", ::fileno(regular), [] {}}, Case{"an fd watched already", pipe.reader(), [] {}},
        Case{"an empty call", closed.reader(), nullptr}}) {
    SCOPED_TRACE(c.what);
    // A plain try block instead of EXPECT_THROW, so that the error code can be checked as well.
    try {
      apartment_->WatchFile(c.fd, c.call);
      ADD_FAILURE() << "accepted";
    } catch (const com::HResultError& e) {
      EXPECT_EQ(e.code(), E_INVALIDARG);
    }
  }
  std::fclose(regular);
  // Nothing refused was left behind half watched.
  closed.Write();
  // The pipe of the empty call now has data, and a watch left over from that case would make the
  // pump find work.
  EXPECT_FALSE(apartment_->RunPending());
}

// The short sleep gives the pump time to start waiting, so the write has to wake it. The condition
// is checked on the pumping thread, where the watch is called too.
TEST_F(ApartmentTest, PumpUntilWakesWhenAnotherThreadMakesAWatchedFileReadable) {
  Pipe pipe;
  std::atomic<bool> served{false};
  apartment_->WatchFile(pipe.reader(), [&] {
    pipe.Drain();
    served = true;
  });
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    pipe.Write();
  });
  // Nothing is posted and no timer is set: only the file can end the wait early.
  EXPECT_TRUE(apartment_->PumpUntil([&] { return served.load(); }, 10s));
  writer.join();
}

// The unread pipe stays ready for ever and an hour of fake time never passes, so neither can end
// the pump. The step of 100 would show a call for the silent pipe.
TEST_F(ApartmentTest, PumpWithAFakeClockServesReadyWatchesWithoutWaiting) {
  UseFakeClock();
  Pipe pipe, silent;
  int calls = 0;
  apartment_->WatchFile(pipe.reader(), [&] { ++calls; });  // never reads
  apartment_->WatchFile(silent.reader(), [&] { calls += 100; });
  pipe.Write();
  EXPECT_FALSE(apartment_->PumpUntil([] { return false; }, 1h));
  EXPECT_EQ(calls, 1) << "served once, and the pump returned";
}

// The apartment's own descriptors, its watches' set and the wakeup a
// sleeping pump makes, go with the last uninitialize and come back with
// the next initialize.
TEST(ApartmentDescriptorsTest, TheLastUninitializeClosesWhatTheApartmentOpened) {
  comtest::Watchdog watchdog;
  // A new thread begins without an apartment, so the count taken first includes none of its
  // descriptors.
  std::thread([] {
    const int before = comtest::OpenDescriptors();
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round == 0 ? "first" : "again");
      ASSERT_EQ(CoInitialize(nullptr), S_OK);
      Apartment* apartment = Apartment::Current();
      // A pump with a real timeout has to sleep, which brings the wakeup descriptor into being.
      // Together with the watches' set that makes the two counted below.
      apartment->PumpUntil([] { return false; }, 1ms);
      const int handle = apartment->ReadyHandle();
      EXPECT_EQ(comtest::OpenDescriptors(), before + 2);
      CoUninitialize();
      EXPECT_EQ(comtest::OpenDescriptors(), before);
      // The number is kept from before the close; fcntl fails on it once the descriptor is closed.
      EXPECT_EQ(::fcntl(handle, F_GETFD), -1) << "the watches' set is still open";
    }
  }).join();
}

// Both ids are still live when the apartment closes. The stops then arrive through the old
// pointer, and one kept in the queue would give the next pump work to do.
TEST_F(ApartmentTest, StopsFromAnotherThreadOnAClosedApartmentAreDropped) {
  Pipe pipe;
  const Apartment::TimerId timer = apartment_->StartTimer(1ms, true, [] {});
  const Apartment::WatchId watch = apartment_->WatchFile(pipe.reader(), [] {});
  CoUninitialize();
  std::thread([this, timer, watch] {
    apartment_->StopTimer(timer);
    apartment_->StopWatch(watch);
  }).join();

  ASSERT_EQ(CoInitialize(nullptr), S_OK);  // for TearDown
  EXPECT_FALSE(Apartment::Current()->RunPending()) << "the stops were dropped, not queued";
}

TEST_F(ApartmentTest, TheLastUninitializeDropsWatchesAndLeavesTheirFilesOpen) {
  Pipe pipe;
  std::atomic<bool> destroyed{false};
  bool called = false;
  // The Tracker sits in the watch's function, so its flag shows when the apartment lets go of that
  // function.
  apartment_->WatchFile(pipe.reader(), [&called, t = std::make_shared<Tracker>(destroyed)] { called = true; });
  const int handle = apartment_->ReadyHandle();
  ASSERT_GE(handle, 0);

  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();  // not the last: nothing dropped
  EXPECT_FALSE(destroyed);

  CoUninitialize();
  EXPECT_TRUE(destroyed);
  // A closed apartment has no set of watches to offer, and -1 says so.
  EXPECT_EQ(apartment_->ReadyHandle(), -1);
  EXPECT_NE(::fcntl(pipe.reader(), F_GETFD), -1) << "the watched file is its owner's";

  ASSERT_EQ(CoInitialize(nullptr), S_OK);  // for TearDown
  // The byte would call the old watch if it had survived into the apartment opened again.
  pipe.Write();
  EXPECT_FALSE(Apartment::Current()->RunPending());
  EXPECT_FALSE(called);
  EXPECT_FALSE(PollsReadable(Apartment::Current()->ReadyHandle()));
}

}  // namespace
