#include "boards/comedi/ComediTask.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/com/HResult.h"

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
      apartment_(apartment),
      setup_(setup),
      events_(events),
      plan_(plan) {
  plan_.command.chanlist = &plan_.chanspec;
  plan_.command.chanlist_len = 1;
  raw_.resize(static_cast<std::size_t>(setup_.samples) * SampleBytes());
}

ComediTask::~ComediTask() { Stop(); }

ComediTask::Watched::~Watched() { ::close(fd); }

Outcome ComediTask::Begin() {
  const int file = library_.fileno(dev_);
  if (file < 0)
    return {Result::DeviceFailed, where_ + " has no file to read samples from: " + Error(library_.errnum())};
  // The board made the device file non-blocking when it opened it: the
  // pump drains what is there and returns, never waiting in a read.
  const int watchedFile = ::fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (watchedFile < 0) return {Result::DeviceFailed, where_ + "'s samples cannot be waited for: " + Error(errno)};
  auto watched = std::make_shared<Watched>(this, watchedFile);

  if (library_.command(dev_, &plan_.command) < 0) {
    const int error = library_.errnum();
    if (error == EBUSY) return {Result::DeviceFailed, where_ + " is busy with another program's task: " + Error(error)};
    return {Result::DeviceFailed,
            where_ + " refused the paced task (" + CommandText(plan_.command) + "): " + Error(error)};
  }
  try {
    watch_ = apartment_.WatchFile(watched->fd, [watched] {
      if (ComediTask* task = watched->task.load()) task->Readable();
    });
  } catch (const com::HResultError& e) {
    // Stopping the command is all that can be done; its samples would go unread.
    library_.cancel(dev_, plan_.subdevice);
    return {Result::DeviceFailed, where_ + "'s samples cannot be waited for: " + e.what()};
  }
  watched_ = std::move(watched);
  state_ = State::Running;
  due_ = apartment_.Now() + setup_.Duration();
  return Outcome::Success({});
}

void ComediTask::Stop() noexcept {
  if (state_ != State::Running) return;
  Finish(State::Stopped);
}

void ComediTask::Finish(State state) noexcept {
  state_ = state;
  if (watched_) {
    watched_->task = nullptr;
    apartment_.StopWatch(watch_);
    // The watch's call holds the file until the watch is stopped.
    watched_.reset();
  }
  // A finished command still holds the subdevice until it is cancelled, so
  // the next task could not start. A failed cancel has no one to tell: the
  // task is over either way, and closing the device cancels it too.
  (void)library_.cancel(dev_, plan_.subdevice);
}

void ComediTask::Readable() {
  while (received_ < raw_.size()) {
    const std::size_t wanted = raw_.size() - received_;
    const ssize_t n = library_.read(watched_->fd, raw_.data() + received_, wanted);
    if (n > 0) {
      received_ += static_cast<std::size_t>(n);
      // Less than asked for: the driver's buffer is drained, and reading on
      // only to hear EAGAIN would cost a system call at every wakeup. The
      // watch calls again when more has come.
      if (static_cast<std::size_t>(n) < wanted) return;
      continue;
    }
    const int error = n < 0 ? errno : 0;
    if (error == EAGAIN || error == EWOULDBLOCK) return;
    if (error == EINTR) continue;
    const std::string progress = to_string(samplesReceived()) + " of " + to_string(setup_.samples) + " samples";
    if (error == EPIPE) {
      // The kernel's buffer overran: the samples after these are gone.
      const LONG lost = static_cast<LONG>(samplesReceived());
      Finish(State::Stopped);
      events_.DataLost(lost);  // may destroy this task
      return;
    }
    std::string message = error == 0 ? where_ + " ended the paced task after " + progress
                                     : where_ + " failed after " + progress + ": " + Error(error);
    Finish(State::Stopped);
    events_.CriticalError(std::move(message));  // may destroy this task
    return;
  }
  Finish(State::Filled);
  events_.Filled();  // may destroy this task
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
  if (state_ != State::Filled) return 0;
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
