// SPDX-License-Identifier: MIT
#pragma once
// What a board does for the control. The control owns the contract: dispatch,
// properties, the checks every request passes whatever stands behind it, the
// results, the trace and the events. A board owns one device: opening it,
// its digital port, and the paced tasks it runs. Boards plug in under the
// control through the device table; the control never knows which it holds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "boards/interface/RequestTrace.h"
#include "boards/interface/Results.h"
#include "platform/com/Apartment.h"
#include "platform/com/Types.h"

namespace quorvane::sr {

// The control's clock: a tick is 1 us on clock channel 253.
inline constexpr SHORT kClockChannel = 253;
inline constexpr double kClockHz = 1e6;
inline constexpr std::int64_t kNanosecondsPerTick = 1000;
// The longest buffer a task fills.
inline constexpr LONG kMaxSamples = 65536;

// An analog input range as the control's gain codes name them: gains 1, 2, 4
// and 8 unipolar (codes 0-3, 0 to 10/gain V) and bipolar (codes 4-7,
// -10/gain to +10/gain V).
struct InputRange {
  int gain = 1;
  bool bipolar = true;

  double Low() const noexcept { return bipolar ? -Span() / 2 : 0.0; }
  double High() const noexcept { return Low() + Span(); }
  double Span() const noexcept { return (bipolar ? 20.0 : 10.0) / gain; }

  static std::optional<InputRange> OfCode(LONG code) noexcept {
    if (code < 0 || code > 7) return std::nullopt;
    return InputRange{1 << (code % 4), code >= 4};
  }
};

// A paced start that passed the control's checks.
struct TaskSetup {
  SHORT device = 0;
  SHORT channel = 0;
  SHORT gainCode = 0;
  LONG periodTicks = 0;
  LONG samples = 0;

  std::chrono::nanoseconds Period() const noexcept {
    return std::chrono::nanoseconds(periodTicks * kNanosecondsPerTick);
  }
  std::chrono::nanoseconds Duration() const noexcept { return Period() * samples; }
  InputRange Range() const noexcept { return *InputRange::OfCode(gainCode); }
};

// How a running task reports its end. Each is called once at most, on the
// apartment's thread from its pump, never inside a call of the control; the
// task is over when it is called, and the callee may destroy the task.
class TaskEvents {
 public:
  // The buffer is full.
  virtual void Filled() = 0;
  // Samples were lost (the board's buffer overran) at element bufElement;
  // message says how, naming the board.
  virtual void DataLost(LONG bufElement, std::string message) = 0;
  // The device failed or stopped sending; message says how, naming the board.
  virtual void CriticalError(std::string message) = 0;

 protected:
  ~TaskEvents() = default;
};

// One paced acquisition into one buffer.
class Task {
 public:
  enum class State { Running, Filled, Stopped };

  // A task still running is stopped: nothing is reported afterwards.
  virtual ~Task() = default;
  // Ends a running task without a report; the samples taken are dropped.
  virtual void Stop() noexcept = 0;
  // GetState(), not State(): a member of that name would hide the type above.
  virtual State GetState() const noexcept = 0;

  // The filled buffer in volts; writes min(out.size(), samples) values from
  // sample 0 on and returns how many. Only once GetState() is Filled.
  virtual std::size_t CopyVolts(std::span<float> out) const = 0;
  // When the buffer is due to be full, on the apartment's clock.
  virtual com::Apartment::time_point Due() const noexcept = 0;
  // What the trace's start line adds: how the board runs it.
  virtual void Describe(TraceLine& line) const = 0;
};

// What a board tells about itself before a paced start is checked.
struct BoardLimits {
  SHORT analogChannels = 0;
  LONG minPeriodTicks = 1;
};

// One device of the device table, as one control uses it.
class Board {
 public:
  // Closes the device. Tasks of the board are gone before.
  virtual ~Board() = default;

  // Opens the device, at the first request that needs it; until it has
  // succeeded, the other members are not called. Fails with the reason
  // (e.g. the device file cannot be opened); the control tries again at
  // its next request. Success: what the initialise message says of the
  // board, e.g. "comedi_test (comedi_test) on /dev/comedi0".
  virtual Outcome Open() = 0;
  // Whether the trace records opening and closing (boards with a device file).
  virtual bool Traced() const noexcept { return false; }
  // What the trace's open line adds.
  virtual void Describe(TraceLine& /*line*/) const {}

  virtual BoardLimits Limits() const noexcept = 0;
  // Digital input port 0, 8 bits.
  virtual Outcome ReadDigital(BYTE* value) = 0;
  // Starts a task that the control's checks and Limits() passed. Fails with
  // an outcome when the board cannot run it as asked (a range it lacks, a
  // period its clock cannot keep); *task is set only on success.
  virtual Outcome Start(com::Apartment& apartment, SHORT number, const TaskSetup& setup, TaskEvents& events,
                        std::unique_ptr<Task>* task) = 0;
};

}  // namespace quorvane::sr
