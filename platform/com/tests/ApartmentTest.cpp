#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/tests/Support.h"

namespace {

using namespace std::chrono_literals;
using com::Apartment;

class FakeClock final : public com::Clock {
 public:
  time_point Now() const override { return now_; }
  void Advance(std::chrono::nanoseconds d) { now_ += std::chrono::duration_cast<time_point::duration>(d); }

 private:
  time_point now_{std::chrono::hours(1000)};
};

// Each test runs in an apartment of its own thread, under a watchdog.
class ApartmentTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    apartment_ = Apartment::Current();
    ASSERT_NE(apartment_, nullptr);
  }
  void TearDown() override {
    com::SetUnhandledErrorHandler(nullptr);
    CoUninitialize();
    EXPECT_EQ(Apartment::Current(), nullptr);
  }
  void UseFakeClock() { com::SetApartmentClock(&clock_); }
  // Pumps what the fake clock says is due now.
  void Pump() { apartment_->PumpUntil([] { return false; }, 0ns); }

  comtest::Watchdog watchdog_;
  Apartment* apartment_ = nullptr;
  FakeClock clock_;
};

// Sets a flag when destroyed, to show when a dropped call's function dies.
struct Tracker {
  explicit Tracker(std::atomic<bool>& destroyed) : destroyed_(destroyed) {}
  ~Tracker() { destroyed_ = true; }
  std::atomic<bool>& destroyed_;
};

TEST(CoInitializeTest, CountsPerThread) {
  comtest::Watchdog watchdog;
  int dummy = 0;
  EXPECT_EQ(CoInitialize(&dummy), E_INVALIDARG);
  EXPECT_EQ(Apartment::Current(), nullptr);
  CoUninitialize();  // without CoInitialize: nothing happens
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  Apartment* first = Apartment::Current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  std::thread([first] {
    // Another thread is not initialised by this one, and gets its own apartment.
    EXPECT_EQ(Apartment::Current(), nullptr);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_NE(Apartment::Current(), first);
    CoUninitialize();
  }).join();
  CoUninitialize();
  EXPECT_EQ(Apartment::Current(), first);  // one CoInitialize still counts
  CoUninitialize();
  EXPECT_EQ(Apartment::Current(), nullptr);
}

TEST_F(ApartmentTest, PostedCallsRunInOrderOnlyWhenPumped) {
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) apartment_->Post([&ran, i] { ran.push_back(i); });
  EXPECT_TRUE(ran.empty());  // never inside the post
  EXPECT_TRUE(apartment_->RunPending());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(apartment_->RunPending());
}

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
  std::function<void()> again = [&] {
    ++runs;
    apartment_->Post(again);
  };
  apartment_->Post(again);
  EXPECT_TRUE(apartment_->RunPending());
  EXPECT_GT(runs, 1);
  const int afterFirst = runs;
  EXPECT_TRUE(apartment_->RunPending());  // what was left stayed queued
  EXPECT_GT(runs, afterFirst);
}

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
  EXPECT_TRUE(apartment_->PumpUntil([&] { return total() == kThreads * kEach; }, 24h));
  for (auto& p : posters) p.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), std::size_t{kEach});
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(seen[t][i], i) << "thread " << t;
  }
}

TEST_F(ApartmentTest, TimersFireOnTheRealClock) {
  int fired = 0;
  apartment_->StartTimer(5ms, false, [&] { ++fired; });
  EXPECT_TRUE(apartment_->PumpUntil([&] { return fired == 1; }, 24h));
  EXPECT_FALSE(apartment_->NextDue().has_value());
}

TEST_F(ApartmentTest, PumpUntilGivesUpAtItsTimeout) {
  EXPECT_FALSE(apartment_->PumpUntil([] { return false; }, 20ms));
  int ran = 0;
  apartment_->Post([&] { ++ran; });
  EXPECT_TRUE(apartment_->PumpUntil([&] { return ran == 1; }, 0ns));  // still pumps once
}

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
  Pump();
  EXPECT_EQ(firedAt.size(), 6u);
  EXPECT_EQ(apartment_->NextDue(), start + 70ms);
}

TEST_F(ApartmentTest, StoppedTimersNeverFireAgain) {
  UseFakeClock();
  int a = 0, b = 0, self = 0;
  Apartment::TimerId ta = apartment_->StartTimer(10ms, true, [&] { ++a; });
  apartment_->StartTimer(10ms, true, [&] { ++b; });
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

TEST_F(ApartmentTest, RepeatingTimerNeedsAnInterval) {
  EXPECT_THROW(apartment_->StartTimer(0ns, true, [] {}), com::HResultError);
  EXPECT_THROW(apartment_->StartTimer(-1ms, true, [] {}), com::HResultError);
  EXPECT_THROW(apartment_->StartTimer(1ms, false, nullptr), com::HResultError);
  EXPECT_FALSE(apartment_->NextDue().has_value());
}

TEST_F(ApartmentTest, PumpWithAFakeClockReturnsWhenNothingIsDue) {
  UseFakeClock();
  int fired = 0;
  apartment_->StartTimer(1h, false, [&] { ++fired; });
  // The real hour does not pass: the pump returns at once, time being the test's.
  EXPECT_FALSE(apartment_->PumpUntil([&] { return fired == 1; }, 2h));
  clock_.Advance(1h);
  EXPECT_TRUE(apartment_->PumpUntil([&] { return fired == 1; }, 0ns));
}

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
  apartment_->SetWakeup(nullptr);
  apartment_->Post([] {});
  EXPECT_EQ(wakeups, 4);
}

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
  auto postTracker = std::make_shared<Tracker>(postDestroyed);
  auto timerTracker = std::make_shared<Tracker>(timerDestroyed);
  apartment_->Post([&ran, t = std::move(postTracker)] { ran = true; });
  apartment_->StartTimer(1ms, true, [&ran, t = std::move(timerTracker)] { ran = true; });

  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();  // not the last: nothing dropped
  EXPECT_FALSE(postDestroyed);

  CoUninitialize();
  EXPECT_TRUE(postDestroyed);
  EXPECT_TRUE(timerDestroyed);
  // A post to the closed apartment, as another thread holding it might make, is dropped.
  std::atomic<bool> lateDestroyed{false};
  apartment_->Post([t = std::make_shared<Tracker>(lateDestroyed)] {});
  EXPECT_TRUE(lateDestroyed);

  ASSERT_EQ(CoInitialize(nullptr), S_OK);  // for TearDown
  EXPECT_FALSE(Apartment::Current()->RunPending());
  EXPECT_FALSE(ran);
  EXPECT_FALSE(Apartment::Current()->NextDue().has_value());
}

}  // namespace
