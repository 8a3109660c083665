// SPDX-License-Identifier: MIT
#pragma once
// A paced task's own thread, for boards whose framework delivers samples
// through a blocking read (a comedi device file, libiio's buffer refill).
// The thread blocks in the framework's reads until the buffer is full; the
// apartment's thread hears of the end once, from one posted call, so it
// sleeps while the samples come. Stopping cancels the read the framework's
// way and joins the thread before it returns. A deadline, armed once at the
// start, ends a task whose samples stop coming.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "boards/interface/Board.h"
#include "platform/com/Apartment.h"

namespace quorvane::sr {

// How a task's reads ended.
struct ReadEnd {
  enum class Kind { Filled, Cancelled, Lost, Failed };
  Kind kind = Kind::Filled;
  // Lost and Failed: what the board says happened, naming the board.
  std::string message;
};

// What a framework's task does on its thread, and what stops it there.
class BlockingReader {
 public:
  // On the task's thread: reads until the buffer is full or the reads end.
  virtual ReadEnd ReadAll() = 0;
  // From the apartment's thread, while ReadAll may be running or about to:
  // makes it return soon with Cancelled.
  virtual void CancelRead() noexcept = 0;
  // How many samples have arrived; asked only while no thread reads.
  virtual std::size_t SamplesRead() const noexcept = 0;
  // Apartment thread, once the thread has been joined, however the task
  // ended (Filled, or Stopped for every other end): what the framework
  // needs to let the device go.
  virtual void Ended(Task::State /*state*/) noexcept {}

 protected:
  ~BlockingReader() = default;
};

class TaskThread {
 public:
  // How long a task may run before it counts as a board that stopped
  // sending: twice its duration and a second, for the first samples' delay
  // and a loaded machine.
  static std::chrono::nanoseconds Bound(const TaskSetup& setup) noexcept;

  // where names the board in messages ("Device 1 (/dev/comedi0, comedi_test)").
  // reader and events outlive this object.
  TaskThread(com::Apartment& apartment, BlockingReader& reader, TaskEvents& events, std::string where,
             const TaskSetup& setup);
  // Stops a running task.
  ~TaskThread();
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // Starts the thread and arms the deadline; apartment thread only. On
  // failure no thread is left and the task has not run.
  Outcome Start();
  // Ends a running task without a report: cancels the read and joins the
  // thread. Doing nothing for a task that has ended.
  void Stop() noexcept;
  Task::State GetState() const noexcept { return state_; }
  com::Apartment::time_point Due() const noexcept { return due_; }

 private:
  // The apartment's calls reach the object through this, and find nothing
  // once it has stopped.
  struct Link {
    explicit Link(TaskThread* owner) : owner(owner) {}
    std::atomic<TaskThread*> owner;
  };

  // The thread's body; link is its own copy, which it hands to the apartment.
  void Run(const std::shared_ptr<Link>& link) noexcept;
  // Apartment thread: the thread's end, and the deadline's.
  void Deliver();
  void Expire();
  // Joins the thread and disarms the deadline.
  void Finish(Task::State state) noexcept;

  com::Apartment& apartment_;
  BlockingReader& reader_;
  TaskEvents& events_;
  const std::string where_;
  const TaskSetup setup_;
  std::shared_ptr<Link> link_;
  // Held by this object alone: whether it outlived the event it raised.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  std::thread thread_;
  com::Apartment::TimerId deadline_ = 0;
  com::Apartment::time_point due_{};
  Task::State state_ = Task::State::Stopped;
  ReadEnd end_;  // written by the thread, read once it is joined
};

}  // namespace quorvane::sr
