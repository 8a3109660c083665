#include "simulator/PacedTask.h"

#include <cassert>

namespace quorvane::sim {

PacedTask::PacedTask(com::Apartment& apartment, SHORT number, const TaskSetup& setup,
                     std::function<void()> filled)
    : apartment_(apartment),
      number_(number),
      setup_(setup),
      filled_(std::move(filled)),
      start_(apartment.Now()),
      due_(start_ + setup.Duration()) {
  assert(Board::RangeOfCode(setup.gainCode));
  timer_ = apartment_.StartTimer(setup_.Duration(), false, [this] {
    Fill();
    // The callee may destroy this task, filled_ with it.
    const auto filled = filled_;
    filled();
  });
}

PacedTask::~PacedTask() { Stop(); }

void PacedTask::Stop() noexcept {
  if (state_ != State::Running) return;
  state_ = State::Stopped;
  // After the apartment has gone (the thread uninitialised COM), its timers
  // are gone with it and there is nothing left to stop.
  if (com::Apartment::Current() == &apartment_) apartment_.StopTimer(timer_);
}

InputRange PacedTask::range() const noexcept { return *Board::RangeOfCode(setup_.gainCode); }

void PacedTask::Fill() {
  state_ = State::Filled;
  const InputRange inputRange = range();
  const double period = std::chrono::duration<double>(setup_.Period()).count();
  codes_.resize(static_cast<std::size_t>(setup_.samples));
  for (std::size_t k = 0; k < codes_.size(); ++k)
    codes_[k] = Board::ToCode(Board::ChannelVolts(setup_.channel, static_cast<double>(k) * period), inputRange);
}

}  // namespace quorvane::sim
