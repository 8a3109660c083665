#pragma once
// One paced acquisition of a comedi board into one buffer: a comedi command
// counted to the buffer's length, its samples drained from the device file
// whenever the apartment sees it readable. No thread, no timer: the kernel
// paces the samples and the apartment's pump hears them arrive.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boards/comedi/ComediLibrary.h"
#include "srcontrol/Board.h"

namespace quorvane::sr {

// "start now 0, scan_begin follow 0, convert timer 10000000, scan_end count 1,
// stop count 100": a command's sources and arguments as the trace shows them.
std::string CommandText(const comedi_cmd& command);

class ComediTask final : public Task {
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
  };

  // where names the board in messages ("Device 1 (/dev/comedi0, comedi_test)").
  // dev stays open while the task lives.
  ComediTask(const ComediLibrary& library, comedi_t* dev, std::string where, com::Apartment& apartment,
             const TaskSetup& setup, TaskEvents& events, Plan plan);
  ~ComediTask() override;
  ComediTask(const ComediTask&) = delete;
  ComediTask& operator=(const ComediTask&) = delete;

  // Issues the command and starts watching the device file; the task runs
  // once this succeeded, and on failure has left the device as it was.
  Outcome Begin();

  void Stop() noexcept override;
  State state() const noexcept override { return state_; }
  std::size_t CopyVolts(std::span<float> out) const override;
  com::Apartment::time_point due() const noexcept override { return due_; }
  // command, subdevice, range and volts (softcal or comedi_to_phys).
  void Describe(TraceLine& line) const override;

  std::size_t samplesReceived() const noexcept { return received_ / SampleBytes(); }

 private:
  std::size_t SampleBytes() const noexcept { return plan_.longSamples ? sizeof(lsampl_t) : sizeof(sampl_t); }
  lsampl_t Raw(std::size_t k) const noexcept;
  double Volts(lsampl_t raw) const;
  void Readable();
  // Ends the command and the watch; the state says how the task ended.
  void Finish(State state) noexcept;
  std::string Error(int error) const;

  const ComediLibrary& library_;
  comedi_t* dev_;
  std::string where_;
  com::Apartment& apartment_;
  TaskSetup setup_;
  TaskEvents& events_;
  Plan plan_;
  // What the watch's call reaches the task through, and the descriptor it
  // watches: the device file's, duplicated, so that the watch never sees a
  // file closed under it. A stop clears the task, from any thread: one on
  // another thread than the apartment's breaks its rules, and the watch
  // stops only in the apartment's next pump, but it must not call a task
  // that is gone meanwhile.
  struct Watched {
    Watched(ComediTask* task, int fd) : task(task), fd(fd) {}
    ~Watched();
    Watched(const Watched&) = delete;
    Watched& operator=(const Watched&) = delete;
    std::atomic<ComediTask*> task;
    const int fd;  // owned
  };
  std::shared_ptr<Watched> watched_;  // while the watch is on
  com::Apartment::WatchId watch_ = 0;
  State state_ = State::Stopped;
  com::Apartment::time_point due_{};
  std::vector<std::byte> raw_;  // the buffer as the device file delivers it
  std::size_t received_ = 0;    // bytes of raw_ filled
};

}  // namespace quorvane::sr
