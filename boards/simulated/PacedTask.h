// SPDX-License-Identifier: MIT
#pragma once
// One hardware-paced acquisition of the simulated board into one buffer. The
// board fills the buffer at the sample period; here a single apartment timer
// stands for the whole fill, due when the last sample would be taken, and
// the samples are made then from the time each one was due. Nothing waits or
// spins.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "boards/interface/Board.h"

namespace quorvane::sr {

class PacedTask final : public Task {
 public:
  using time_point = com::Apartment::time_point;

  // Starts at once on apartment's clock; when due, fills the buffer and
  // calls events.Filled() on the apartment's thread.
  PacedTask(com::Apartment& apartment, SHORT number, const TaskSetup& setup, TaskEvents& events);
  ~PacedTask() override;
  PacedTask(const PacedTask&) = delete;
  PacedTask& operator=(const PacedTask&) = delete;

  void Stop() noexcept override;
  State GetState() const noexcept override { return state_; }
  std::size_t CopyVolts(std::span<float> out) const override;
  time_point Due() const noexcept override { return due_; }
  void Describe(TraceLine&) const override {}

  // The converter codes, one per sample; empty until the buffer is filled.
  std::span<const std::uint16_t> Codes() const noexcept { return codes_; }

 private:
  void Fill();

  // What the timer's call reaches the task through. A stop clears it, from
  // any thread: one on another thread than the apartment's breaks its rules,
  // and the timer stops only in the apartment's next pump, but it must not
  // call a task that is gone meanwhile.
  struct Armed {
    explicit Armed(PacedTask* armed) : task(armed) {}
    std::atomic<PacedTask*> task;
  };

  com::Apartment& apartment_;
  std::shared_ptr<Armed> armed_;
  TaskSetup setup_;
  TaskEvents& events_;
  time_point due_;
  com::Apartment::TimerId timer_ = 0;
  State state_ = State::Running;
  std::vector<std::uint16_t> codes_;
};

}  // namespace quorvane::sr
