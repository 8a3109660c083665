// SPDX-License-Identifier: MIT
#include "boards/comedi/ComediTask.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>

namespace quorvane::sr {
namespace {

using std::to_string;

std::string SourceText(unsigned source) {
  switch (source) {
    case TRIG_NONE: return "none";
    case TRIG_NOW: return "now";
    case TRIG_FOLLOW: return "follow";
    case TRIG_TIME: return "time";
    case TRIG_TIMER: return "timer";
    case TRIG_COUNT: return "count";
    case TRIG_EXT: return "ext";
    case TRIG_INT: return "int";
    case TRIG_OTHER: return "other";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "0x%x", source);
      return text;
    }
  }
}

std::string Trigger(const char* name, unsigned source, unsigned arg) {
  return std::string(name) + " " + SourceText(source) + " " + to_string(arg);
}

// The device files on which this program runs a command, so that a busy
// device can be told apart as this program's own or another's.
std::mutex g_runningMutex;
std::multiset<dev_t> g_running;

void MarkRunning(dev_t device, bool running) {
  std::lock_guard lock(g_runningMutex);
  if (running)
    g_running.insert(device);
  else if (const auto it = g_running.find(device); it != g_running.end())
    g_running.erase(it);
}

bool RunningHere(dev_t device) {
  std::lock_guard lock(g_runningMutex);
  return g_running.contains(device);
}

}  // namespace

std::string CommandText(const comedi_cmd& c) {
  return Trigger("start", c.start_src, c.start_arg) + ", " + Trigger("scan_begin", c.scan_begin_src, c.scan_begin_arg) +
         ", " + Trigger("convert", c.convert_src, c.convert_arg) + ", " +
         Trigger("scan_end", c.scan_end_src, c.scan_end_arg) + ", " + Trigger("stop", c.stop_src, c.stop_arg);
}

ComediTask::ComediTask(const ComediLibrary& library, comedi_t* dev, std::string where, com::Apartment& apartment,
                       const TaskSetup& setup, TaskEvents& events, Plan plan)
    : library_(library),
      dev_(dev),
      where_(std::move(where)),
      setup_(setup),
      plan_(plan),
      thread_(apartment, *this, events, where_, setup) {
  plan_.command.chanlist = &plan_.chanspec;
  plan_.command.chanlist_len = 1;
  raw_.resize(static_cast<std::size_t>(setup_.samples) * SampleBytes());
}

ComediTask::~ComediTask() { thread_.Stop(); }

Outcome ComediTask::Begin() {
  file_ = library_.fileno(dev_);
  if (file_ < 0)
    return {Result::DeviceFailed, where_ + " has no file to read samples from: " + Error(library_.errnum())};
  if (library_.command(dev_, &plan_.command) < 0) {
    const int error = library_.errnum();
    if (error == EBUSY)
      return {Result::DeviceFailed, where_ + " is busy with " +
                                        (RunningHere(plan_.deviceNumber) ? "another control's task in this program"
                                                                         : "another program's task") +
                                        ": " + Error(error)};
    return {Result::DeviceFailed,
            where_ + " refused the paced task (" + CommandText(plan_.command) + "): " + Error(error)};
  }
  commandRunning_ = true;
  MarkRunning(plan_.deviceNumber, true);
  if (Outcome started = thread_.Start(); !started.Ok()) {
    // Stopping the command is all that can be done; its samples would go unread.
    Ended(State::Stopped);
    return started;
  }
  return Outcome::Success({});
}

ReadEnd ComediTask::ReadAll() {
  // The sizes of the last two reads: an overrun leaves a full buffer behind,
  // which the reads before the end drain.
  std::size_t last = 0, beforeLast = 0;
  while (received_ < raw_.size()) {
    const ssize_t n = library_.read(file_, raw_.data() + received_, raw_.size() - received_);
    if (n > 0) {
      received_ += static_cast<std::size_t>(n);
      beforeLast = std::exchange(last, static_cast<std::size_t>(n));
      continue;
    }
    const int error = n < 0 ? errno : 0;
    if (error == EINTR) continue;
    if (cancelling_) return {ReadEnd::Kind::Cancelled, {}};
    const std::string progress = to_string(SamplesRead()) + " of " + to_string(setup_.samples) + " samples";
    switch (error) {
      case 0: return {ReadEnd::Kind::Failed, where_ + " ended the paced task after " + progress};
      case EPIPE:
        // comedi ends a command with EPIPE both when its buffer overran and
        // when the driver reported an error; only an overrun had filled it.
        if (plan_.bufferBytes == 0 || last + beforeLast + SampleBytes() > plan_.bufferBytes)
          return {ReadEnd::Kind::Lost, where_ + "'s buffer overran after " + progress};
        return {ReadEnd::Kind::Failed, where_ + "'s driver reported an error after " + progress};
      case EINVAL:
        // The command is no longer this file's: cancelled from outside, or
        // the board was detached.
        return {ReadEnd::Kind::Failed, where_ + "'s paced task was cancelled outside this program after " + progress};
      default: return {ReadEnd::Kind::Failed, where_ + " failed after " + progress + ": " + Error(error)};
    }
  }
  return {ReadEnd::Kind::Filled, {}};
}

void ComediTask::CancelRead() noexcept {
  cancelling_ = true;
  // Wakes the read blocked in the kernel. A failed cancel has no one to
  // tell: closing the device cancels the command too.
  (void)library_.cancel(dev_, plan_.subdevice);
}

void ComediTask::Ended(Task::State /*state*/) noexcept {
  if (!commandRunning_) return;
  commandRunning_ = false;
  // A finished command still holds the subdevice until it is cancelled, so
  // the next task could not start.
  if (!cancelling_) (void)library_.cancel(dev_, plan_.subdevice);
  MarkRunning(plan_.deviceNumber, false);
}

lsampl_t ComediTask::Raw(std::size_t k) const noexcept {
  if (plan_.longSamples) {
    lsampl_t raw;
    std::memcpy(&raw, raw_.data() + k * sizeof raw, sizeof raw);
    return raw;
  }
  sampl_t raw;
  std::memcpy(&raw, raw_.data() + k * sizeof raw, sizeof raw);
  return raw;
}

double ComediTask::Volts(lsampl_t raw) const {
  if (plan_.softcal) return library_.to_physical(raw, &*plan_.softcal);
  comedi_range range = plan_.range;
  const double volts = library_.to_phys(raw, &range, plan_.maxdata);
  // comedilib answers NaN for a sample at either end of the converter,
  // where the input may lie beyond the range; the range's end is what was
  // measured.
  if (std::isnan(volts)) return raw == 0 ? range.min : range.max;
  return volts;
}

std::size_t ComediTask::CopyVolts(std::span<float> out) const {
  if (GetState() != State::Filled) return 0;
  const std::size_t copied = std::min(out.size(), static_cast<std::size_t>(setup_.samples));
  for (std::size_t k = 0; k < copied; ++k) out[k] = static_cast<float>(Volts(Raw(k)));
  return copied;
}

void ComediTask::Describe(TraceLine& line) const {
  line.Field("subdevice", static_cast<long long>(plan_.subdevice))
      .Field("range", static_cast<long long>(plan_.rangeIndex))
      .Field("command", CommandText(plan_.command))
      .Field("volts", plan_.softcal ? "softcal" : "comedi_to_phys");
}

std::string ComediTask::Error(int error) const {
  const char* text = library_.strerror(error);
  return text ? text : "error " + to_string(error);
}

}  // namespace quorvane::sr
