#pragma once
// One hardware-paced acquisition into one buffer. The board fills the buffer
// at the sample period; here a single apartment timer stands for the whole
// fill, due when the last sample would be taken, and the samples are made
// then from the time each one was due. Nothing waits or spins.

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/Types.h"
#include "simulator/Board.h"

namespace quorvane::sim {

struct TaskSetup {
  SHORT device = 0;
  SHORT channel = 0;
  SHORT gainCode = 0;
  LONG periodTicks = 0;
  LONG samples = 0;

  std::chrono::nanoseconds Period() const noexcept {
    return std::chrono::nanoseconds(periodTicks * Board::kNanosecondsPerTick);
  }
  std::chrono::nanoseconds Duration() const noexcept { return Period() * samples; }
};

class PacedTask {
 public:
  enum class State { Running, Filled, Stopped };
  using time_point = com::Apartment::time_point;

  // Starts at once on apartment's clock; due() calls filled on the apartment's
  // thread after the buffer has been filled. filled may destroy the task.
  PacedTask(com::Apartment& apartment, SHORT number, const TaskSetup& setup, std::function<void()> filled);
  // A task that is still running stops: its timer never fires.
  ~PacedTask();
  PacedTask(const PacedTask&) = delete;
  PacedTask& operator=(const PacedTask&) = delete;

  void Stop() noexcept;

  State state() const noexcept { return state_; }
  SHORT number() const noexcept { return number_; }
  const TaskSetup& setup() const noexcept { return setup_; }
  time_point start() const noexcept { return start_; }
  time_point due() const noexcept { return due_; }
  // The converter codes, one per sample; empty until the buffer is filled.
  std::span<const std::uint16_t> codes() const noexcept { return codes_; }
  InputRange range() const noexcept;

 private:
  void Fill();

  com::Apartment& apartment_;
  SHORT number_;
  TaskSetup setup_;
  std::function<void()> filled_;
  time_point start_;
  time_point due_;
  com::Apartment::TimerId timer_ = 0;
  State state_ = State::Running;
  std::vector<std::uint16_t> codes_;
};

}  // namespace quorvane::sim
