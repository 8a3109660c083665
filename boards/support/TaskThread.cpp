// SPDX-License-Identifier: MIT
#include "boards/support/TaskThread.h"

#include <sched.h>

#include <cstdio>
#include <system_error>

namespace quorvane::sr {

using std::to_string;

std::chrono::nanoseconds TaskThread::Bound(const TaskSetup& setup) noexcept {
  return 2 * setup.Duration() + std::chrono::seconds(1);
}

TaskThread::TaskThread(com::Apartment& apartment, BlockingReader& reader, TaskEvents& events, std::string where,
                       const TaskSetup& setup)
    : apartment_(apartment), reader_(reader), events_(events), where_(std::move(where)), setup_(setup) {}

TaskThread::~TaskThread() {
  Stop();
  // A task whose end was delivered, destroyed by the event's handler.
  Finish(state_);
}

Outcome TaskThread::Start() {
  auto link = std::make_shared<Link>(this);
  try {
    deadline_ = apartment_.StartTimer(Bound(setup_), false, [link] {
      if (TaskThread* owner = link->owner.load()) owner->Expire();
    });
  } catch (const std::exception& e) {
    return {Result::DeviceFailed, where_ + "'s task cannot be timed: " + e.what()};
  }
  link_ = std::move(link);
  state_ = Task::State::Running;
  try {
    thread_ = std::thread([this, link = link_] { Run(link); });
  } catch (const std::system_error& e) {
    Finish(Task::State::Stopped);
    return {Result::DeviceFailed, where_ + "'s task cannot have a thread to read on: " + e.what()};
  }
  due_ = apartment_.Now() + setup_.Duration();
  return Outcome::Success({});
}

void TaskThread::Run(const std::shared_ptr<Link>& link) noexcept {
  try {
    end_ = reader_.ReadAll();
  } catch (const std::exception& e) {
    end_ = {ReadEnd::Kind::Failed, where_ + " failed: " + e.what()};
  }
  // The apartment is never freed, and a closed one drops the call.
  apartment_.Post([link] {
    if (TaskThread* owner = link->owner.load()) owner->Deliver();
  });
  // The apartment's thread, woken by the post, delivers the end; on a
  // machine of one CPU it would otherwise wait while this thread exits.
  sched_yield();
}

void TaskThread::Stop() noexcept {
  if (state_ != Task::State::Running) return;
  reader_.CancelRead();
  Finish(Task::State::Stopped);
}

void TaskThread::Finish(Task::State state) noexcept {
  if (link_) link_->owner = nullptr;
  link_.reset();
  state_ = state;
  if (thread_.joinable()) {
    thread_.join();
    reader_.Ended(state);
  }
  // After the join: the thread's post may still hold the apartment's wakeup.
  apartment_.StopTimer(deadline_);
  deadline_ = 0;
}

void TaskThread::Deliver() {
  if (state_ != Task::State::Running) return;
  // The thread posted this after its last read: what it read is the
  // apartment thread's now, and the event goes out at once. Joining the
  // thread and letting the device go (a cancel, a buffer's close, over the
  // network a round trip) follow the handler, off the samples' way to it.
  const ReadEnd::Kind kind = end_.kind;
  state_ = kind == ReadEnd::Kind::Filled ? Task::State::Filled : Task::State::Stopped;
  if (link_) link_->owner = nullptr;
  const std::weak_ptr<char> alive = alive_;
  // The handler may destroy this object: its destructor then finishes.
  switch (kind) {
    case ReadEnd::Kind::Filled: events_.Filled(); break;
    case ReadEnd::Kind::Lost:
      events_.DataLost(static_cast<LONG>(reader_.SamplesRead()), std::move(end_.message));
      break;
    case ReadEnd::Kind::Failed: events_.CriticalError(std::move(end_.message)); break;
    case ReadEnd::Kind::Cancelled:
      // Cancelled by nobody here: something outside ended the reads.
      events_.CriticalError(where_ + " ended the paced task after " + to_string(reader_.SamplesRead()) + " of " +
                            to_string(setup_.samples) + " samples");
      break;
  }
  if (!alive.expired()) Finish(state_);
}

void TaskThread::Expire() {
  if (state_ != Task::State::Running) return;
  reader_.CancelRead();
  Finish(Task::State::Stopped);
  const auto bound = std::chrono::duration<double>(Bound(setup_)).count();
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3g", bound);
  events_.CriticalError(where_ + " stopped sending: " + to_string(reader_.SamplesRead()) + " of " +
                        to_string(setup_.samples) + " samples came in " + seconds + " s");
}

}  // namespace quorvane::sr
