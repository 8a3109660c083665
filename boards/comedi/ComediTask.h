// SPDX-License-Identifier: MIT
#pragma once
// One paced acquisition of a comedi board into one buffer: a comedi command
// counted to the buffer's length, its samples read from the device file by
// the task's own thread in comedilib's blocking way, as its demos read them.
// The kernel paces the samples; the apartment's thread hears only of the
// end. A stop cancels the command, which wakes the blocked read.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "boards/comedi/ComediLibrary.h"
#include "boards/interface/Board.h"
#include "boards/support/TaskThread.h"

namespace quorvane::sr {

// "start now 0, scan_begin follow 0, convert timer 10000000, scan_end count 1,
// stop count 100": a command's sources and arguments as the trace shows them.
std::string CommandText(const comedi_cmd& command);

class ComediTask final : public Task, private BlockingReader {
 public:
  // What the board settled before the task starts.
  struct Plan {
    unsigned subdevice = 0;
    unsigned rangeIndex = 0;
    comedi_range range{};
    lsampl_t maxdata = 0;
    bool longSamples = false;  // SDF_LSAMPL: lsampl_t samples, else sampl_t
    comedi_cmd command{};      // as comedi_command_test accepted it; chanlist is the task's
    unsigned chanspec = 0;
    std::optional<comedi_polynomial_t> softcal;  // the board's stored calibration, if any
    unsigned bufferBytes = 0;                    // the kernel's buffer for the subdevice; 0 if unknown
    dev_t deviceNumber = 0;                      // the device file's, to know this program's own tasks
  };

  // where names the board in messages ("Device 1 (/dev/comedi0, comedi_test)").
  // dev stays open while the task lives.
  ComediTask(const ComediLibrary& library, comedi_t* dev, std::string where, com::Apartment& apartment,
             const TaskSetup& setup, TaskEvents& events, Plan plan);
  ~ComediTask() override;
  ComediTask(const ComediTask&) = delete;
  ComediTask& operator=(const ComediTask&) = delete;

  // Issues the command and starts the task's thread; the task runs once this
  // succeeded, and on failure has left the device as it was.
  Outcome Begin();

  void Stop() noexcept override { thread_.Stop(); }
  State GetState() const noexcept override { return thread_.GetState(); }
  std::size_t CopyVolts(std::span<float> out) const override;
  com::Apartment::time_point Due() const noexcept override { return thread_.Due(); }
  // command, subdevice, range and volts (softcal or comedi_to_phys).
  void Describe(TraceLine& line) const override;

 private:
  // BlockingReader: the task's thread reads the device file.
  ReadEnd ReadAll() override;
  void CancelRead() noexcept override;
  std::size_t SamplesRead() const noexcept override { return received_ / SampleBytes(); }
  void Ended(Task::State state) noexcept override;

  std::size_t SampleBytes() const noexcept { return plan_.longSamples ? sizeof(lsampl_t) : sizeof(sampl_t); }
  lsampl_t Raw(std::size_t k) const noexcept;
  double Volts(lsampl_t raw) const;
  std::string Error(int error) const;

  const ComediLibrary& library_;
  comedi_t* dev_;
  const std::string where_;
  const TaskSetup setup_;
  Plan plan_;
  int file_ = -1;                // the device file, comedilib's own
  bool commandRunning_ = false;  // issued and not yet cancelled
  std::atomic<bool> cancelling_{false};
  std::vector<std::byte> raw_;  // the buffer as the device file delivers it
  std::size_t received_ = 0;    // bytes of raw_ filled, by the task's thread
  // Last: it stops and joins the thread before the rest goes.
  TaskThread thread_;
};

}  // namespace quorvane::sr
