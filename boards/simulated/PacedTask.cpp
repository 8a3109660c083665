// SPDX-License-Identifier: MIT
#include "boards/simulated/PacedTask.h"

#include <algorithm>

#include "boards/simulated/SimulatedBoard.h"

namespace quorvane::sr {

// Plays a whole acquisition with a single timer. The constructor starts it, and when it fires Fill
// computes all the samples together before the events object is told. The callback and Stop share
// the Armed block: whichever takes the pointer out first decides whether the fill happens.
PacedTask::PacedTask(com::Apartment& apartment, SHORT /*number*/, const TaskSetup& setup, TaskEvents& events)
    : apartment_(apartment),
      armed_(std::make_shared<Armed>(this)),
      setup_(setup),
      events_(events),
      due_(apartment.Now() + setup.Duration()) {
  timer_ = apartment_.StartTimer(setup_.Duration(), false, [armed = armed_] {
    PacedTask* task = armed->task.exchange(nullptr);
    if (!task) return;
    task->Fill();
    // The callee may destroy this task.
    task->events_.Filled();
  });
}

PacedTask::~PacedTask() { Stop(); }

void PacedTask::Stop() noexcept {
  // After a fill this returns early, so the state stays Filled and the destructor has nothing to
  // stop.
  if (state_ != State::Running) return;
  state_ = State::Stopped;
  armed_->task = nullptr;
  apartment_.StopTimer(timer_);
}

std::size_t PacedTask::CopyVolts(std::span<float> out) const {
  const InputRange range = setup_.Range();
  const std::size_t copied = std::min(out.size(), codes_.size());
  for (std::size_t k = 0; k < copied; ++k) out[k] = SimulatedBoard::ToVolts(codes_[k], range);
  return copied;
}

void PacedTask::Fill() {
  state_ = State::Filled;
  const InputRange range = setup_.Range();
  const double period = std::chrono::duration<double>(setup_.Period()).count();
  codes_.resize(static_cast<std::size_t>(setup_.samples));
  // Sample k belongs to k periods after the start: at 10 ms, sample 25 is computed for 0.25 s.
  for (std::size_t k = 0; k < codes_.size(); ++k)
    codes_[k] =
        SimulatedBoard::ToCode(SimulatedBoard::ChannelVolts(setup_.channel, static_cast<double>(k) * period), range);
}

}  // namespace quorvane::sr
