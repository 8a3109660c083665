// SPDX-License-Identifier: MIT
#include "boards/iio/IioBoard.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <utility>

#include "boards/iio/IioTask.h"
#include "boards/interface/NoSigpipe.h"
#include "boards/support/TaskThread.h"

namespace quorvane::sr {
namespace {

using std::to_string;

// How long libiio waits for a remote device outside a task: its own default.
constexpr unsigned kRequestTimeoutMs = 5000;
// libiio's own wait inside a task ends after the task's deadline, so that
// the deadline says what happened. Over the network libiio gives iiod half
// of it for iiod's own wait, which must outlast the deadline too.
constexpr auto kTimeoutPastDeadline = std::chrono::seconds(1);
// Two scales name the same range if their ends lie this close, of its span:
// a driver's scales are rounded to a few decimals.
constexpr double kRangeTolerance = 1e-3;
// A sysfs attribute holds at most one memory page, commonly 4096 bytes, so a fixed buffer of this
// size serves the attribute reads below.
constexpr std::size_t kAttributeText = 4096;

std::string VoltsText(double volts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", volts);
  return text;
}

std::string RangeText(double low, double high) { return VoltsText(low) + " to " + VoltsText(high) + " V"; }

std::string HertzText(double hertz) {
  char text[48];
  // The fixed six decimals guarantee a point in the text, so trimming zeros stops there and leaves
  // a whole number's own zeros alone: 100 goes from "100.000000" through "100." to "100", and 12.5
  // becomes "12.5".
  std::snprintf(text, sizeof text, "%.6f", hertz);
  std::string s = text;
  // Whole hertz as drivers write them, "100", else the fraction it has.
  s.erase(s.find_last_not_of('0') + 1);
  if (s.back() == '.') s.pop_back();
  return s;
}

std::optional<double> ParseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  double value = 0;
  // from_chars ignores the locale, so a decimal point is read alike everywhere, but it skips no
  // blanks, hence the trimming above. The whole text must be used up: "0.5\n" gives 0.5, while
  // "0.5 1" gives nothing.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The raw values a channel's format holds, after its shift.
std::pair<double, double> RawLimits(const iio_data_format& format) {
  // A signed 16-bit format spans -32768 to 32767, and an unsigned 12-bit one 0 to 4095.
  const unsigned bits = std::min(format.bits, 63u);
  if (format.is_signed)
    return {-std::ldexp(1.0, static_cast<int>(bits) - 1), std::ldexp(1.0, static_cast<int>(bits) - 1) - 1};
  return {0.0, std::ldexp(1.0, static_cast<int>(bits)) - 1};
}

// The volts a channel's raw values span at scale and offset (millivolts,
// the IIO ABI's unit for voltages).
std::pair<double, double> VoltRange(const iio_data_format& format, double scale, double offset) {
  const auto [low, high] = RawLimits(format);
  // The offset is in raw units and is added before scaling. Signed 16 bits at scale 0.30517578125
  // and offset 0 give -10 V to 9.9997 V. A negative scale swaps the two ends, so they are put in
  // order below.
  const double a = (low + offset) * scale / 1000.0, b = (high + offset) * scale / 1000.0;
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

// A null library_ makes the first Open load libiio. The other constructor keeps a pointer to the
// caller's library, which must outlive the board.
IioBoard::IioBoard(SHORT device, std::string name, std::string context)
    : device_(device), name_(std::move(name)), context_(std::move(context)), library_(nullptr) {}

IioBoard::IioBoard(SHORT device, std::string name, std::string context, const IioLibrary& library)
    : device_(device), name_(std::move(name)), context_(std::move(context)), library_(&library) {}

IioBoard::~IioBoard() { Close(); }

// The channels and the device belong to the context, so the pointers to them go first. A null dev_
// is also what lets Open run again. library_ stays, so reopening does not load it twice.
void IioBoard::Close() noexcept {
  inputs_.clear();
  dev_ = nullptr;
  ctx_.reset();
}

std::string IioBoard::Entry() const { return "iio:" + name_ + (context_.empty() ? "" : "@" + context_); }

std::string IioBoard::Where() const {
  std::string where = "Device " + to_string(device_) + " (" + Entry();
  // driver_ keeps its text after Close, so it is shown only while a device is open.
  if (dev_ && !driver_.empty()) where += ", " + driver_;
  return where + ")";
}

// Takes a positive errno value, so callers negate libiio's negative results first. library_ must
// be set by then. The zeroed buffer lets the text[0] test notice a strerror that wrote nothing.
std::string IioBoard::Reason(int error) const {
  char text[256] = {};
  library_->strerror(error, text, sizeof text);
  return text[0] ? text : "error " + to_string(error);
}

Outcome IioBoard::OpenContext() {
  // Failure shows as a null context with the cause in errno. Clearing it first keeps a stale code
  // out of the message; if none is set, EIO stands in below.
  errno = 0;
  ctx_ = unique_iio_context(
      context_.empty() ? library_->create_local_context() : library_->create_context_from_uri(context_.c_str()),
      IioContextDestroy{library_});
  if (ctx_) return Outcome::Success({});
  const int error = errno ? errno : EIO;
  std::string message = Where() + " cannot be opened: ";
  if (context_.empty()) {
    message += "this machine's IIO devices cannot be listed: " + Reason(error);
    if (error == ENOENT) message += ": the kernel has no IIO devices (/sys/bus/iio)";
    // Returning here keeps the network hints below for contexts reached by URI, where a code such
    // as ETIMEDOUT speaks of the other machine.
    return {Result::DeviceFailed, std::move(message)};
  }
  message += "iiod at " + context_ + " cannot be reached: " + Reason(error);
  switch (error) {
    case ECONNREFUSED: message += ": is iiod running there?"; break;
    case ETIMEDOUT: message += ": no answer within " + to_string(kRequestTimeoutMs / 1000) + " s"; break;
    case EHOSTUNREACH:
    case ENETUNREACH: message += ": no route to that machine"; break;
    case ENXIO: message += ": that name is not known"; break;
    default: break;
  }
  return {Result::DeviceFailed, std::move(message)};
}

std::string IioBoard::DriverName() const {
  // This machine's sysfs says nothing about a device behind a remote context, so its driver stays
  // unnamed.
  if (!context_.empty() || id_.empty()) return {};
  std::error_code error;
  const std::filesystem::path device =
      std::filesystem::canonical(std::filesystem::path("/sys/bus/iio/devices") / id_, error);
  if (error) return {};
  const std::filesystem::path driver = std::filesystem::read_symlink(device.parent_path() / "driver", error);
  return error ? std::string() : driver.filename().string();
}

Outcome IioBoard::CheckAccess() const {
  // With a remote context the files are opened by iiod on its own machine, so permissions here do
  // not matter.
  if (!context_.empty()) return Outcome::Success({});
  // libiio opens the device node and writes the buffer's sysfs files when a
  // task starts; both are root's alone until a udev rule shares them.
  const std::string node = "/dev/" + id_;
  const std::string enable = "/sys/bus/iio/devices/" + id_ + "/buffer/enable";
  for (const auto& [path, mode] : {std::pair{node, R_OK | W_OK}, std::pair{enable, W_OK}}) {
    if (library_->access(path.c_str(), mode) == 0) continue;
    // Saved at once, because building the message may change errno.
    const int error = errno;
    std::string message = Where() + " cannot be opened: " + std::strerror(error) + " (" + path + ")";
    if (error == EACCES)
      message +=
          ": give a group of yours the device and its files with a udev rule, then log in again "
          "(the README's \"Using a real board\" has one)";
    return {Result::DeviceFailed, std::move(message)};
  }
  return Outcome::Success({});
}

Outcome IioBoard::Open() {
  // Opening an open board succeeds without touching the context. Each failure further down leaves
  // dev_ null, so a later call starts afresh.
  if (dev_) return Outcome::Success(Opened());
  const NoSigpipe quiet;
  if (!library_) {
    const IioLoad& load = LoadIioLibrary();
    if (!load.library) return {Result::DeviceFailed, Where() + " cannot be opened: " + load.error};
    library_ = load.library;
  }
  if (Outcome opened = OpenContext(); !opened.Ok()) return opened;

  // A device by its name, its id or its label, as iio_info lists them;
  // triggers are devices to libiio, but no boards.
  std::string devices;
  const unsigned count = library_->context_get_devices_count(ctx_.get());
  // The loop stops at the first match, so the list of devices is complete only when nothing
  // matched, which is the one case that prints it.
  for (unsigned i = 0; i < count && !dev_; ++i) {
    iio_device* d = library_->context_get_device(ctx_.get(), i);
    if (!d || library_->device_is_trigger(d)) continue;
    const char* id = library_->device_get_id(d);
    const char* name = library_->device_get_name(d);
    const char* label = library_->device_get_label(d);
    // Any of the three may be null, and a match on one is enough.
    for (const char* known : {name, id, label})
      if (known && name_ == known) dev_ = d;
    // Event generators and the like have no channels: no boards either.
    const char* shown = name ? name : id;
    if (shown && library_->device_get_channels_count(d) > 0)
      devices += (devices.empty() ? "" : ", ") + std::string(shown);
  }
  if (!dev_) {
    Outcome missing{Result::DeviceFailed,
                    Where() + " cannot be opened: the " + (context_.empty() ? std::string("local context") : context_) +
                        " has no IIO device " + name_ +
                        (devices.empty() ? ", nor any other" : " (its devices: " + devices + ")")};
    Close();
    return missing;
  }
  const char* id = library_->device_get_id(dev_);
  // Must come before DriverName, which looks the device up by this id.
  id_ = id ? id : "";
  driver_ = DriverName();

  // Tells two refusals apart: a device without voltage inputs, and one that has them but can
  // buffer none.
  bool voltage = false;
  const unsigned channels = library_->device_get_channels_count(dev_);
  for (unsigned i = 0; i < channels; ++i) {
    iio_channel* c = library_->device_get_channel(dev_, i);
    if (!c || library_->channel_is_output(c) || library_->channel_get_type(c) != IIO_VOLTAGE) continue;
    voltage = true;
    // The position in inputs_ is the channel number a task uses. Outputs, other channel types and
    // voltage inputs that cannot be buffered take no number, so if the device's channels are a
    // temperature and then two bufferable voltages, the voltages are 0 and 1.
    if (library_->channel_is_scan_element(c)) inputs_.push_back(c);
  }
  if (inputs_.empty()) {
    Outcome refused{Result::NotSupported,
                    Where() + (voltage ? " cannot buffer its voltage inputs: its driver has no buffer support"
                                       : " has no voltage input")};
    // The message is built before Close, which clears dev_ and with it the driver's name in Where.
    Close();
    return refused;
  }
  // Needs id_ for its paths, so it comes after the device is found.
  if (Outcome allowed = CheckAccess(); !allowed.Ok()) {
    Close();
    return allowed;
  }
  return Outcome::Success(Opened());
}

std::string IioBoard::Opened() const {
  // A device without a driver of its own (a software device made through
  // configfs) is told by its id.
  return name_ + " (" + (driver_.empty() ? id_ : driver_) + ") on " + ContextName();
}

void IioBoard::Describe(TraceLine& line) const {
  line.Field("iio_device", name_).Field("context", ContextName());
  if (dev_) line.Field("id", id_).Field("driver", driver_);
}

Outcome IioBoard::ReadDigital(BYTE* /*value*/) {
  return {Result::NotSupported, Where() + " has no digital input: an IIO device has no digital port of this kind"};
}

// Reads the offset, then either accepts the channel's fixed scale or sets the first listed scale
// whose volts match the range the task wants. scale and range are filled only on success, and they
// describe what the samples will really have.
Outcome IioBoard::ChooseScale(const TaskSetup& setup, iio_channel* channel, double* scale, double* offset,
                              std::string* range) {
  const iio_data_format* format = library_->channel_get_data_format(channel);
  char text[kAttributeText];
  *offset = 0;
  // A channel without an offset, or with one that cannot be read as a number, counts as having 0.
  if (library_->channel_find_attr(channel, "offset") &&
      library_->channel_attr_read(channel, "offset", text, sizeof text) > 0)
    *offset = ParseNumber(text).value_or(0);
  const InputRange wanted = setup.Range();

  std::vector<std::string> scales;
  if (library_->channel_find_attr(channel, "scale_available") &&
      library_->channel_attr_read(channel, "scale_available", text, sizeof text) > 0) {
    std::istringstream words{std::string(text)};
    // Words that are not numbers are dropped here, which is why the loop over scales can
    // dereference ParseNumber's result unchecked. The text itself is kept for writing back.
    for (std::string word; words >> word;)
      if (ParseNumber(word)) scales.push_back(word);
  }
  if (scales.empty()) {
    // One fixed scale: the samples have the range it gives, whatever the
    // gain code asked for, and the trace says which.
    const ssize_t read = library_->channel_find_attr(channel, "scale")
                             ? library_->channel_attr_read(channel, "scale", text, sizeof text)
                             : -ENOENT;
    // A negative result carries the errno value shown in the refusal. Empty or non-numeric text is
    // refused as well, but without a reason.
    const std::optional<double> fixed = read > 0 ? ParseNumber(text) : std::nullopt;
    if (!fixed)
      return {Result::NotSupported, Where() + "'s voltage input " + library_->channel_get_id(channel) +
                                        " tells no scale" + (read < 0 ? ": " + Reason(static_cast<int>(-read)) : "")};
    *scale = *fixed;
    const auto [low, high] = VoltRange(*format, *scale, *offset);
    *range = RangeText(low, high);
    return Outcome::Success({});
  }
  std::string ranges;
  for (const std::string& candidate : scales) {
    const double s = *ParseNumber(candidate);
    const auto [low, high] = VoltRange(*format, s, *offset);
    // For -10 to 10 V the span is 20 V and the tolerance 0.02 V. A signed 12-bit channel tops out
    // one code short, at about 9.995 V, and still matches.
    const double tolerance = kRangeTolerance * wanted.Span();
    if (std::abs(low - wanted.Low()) <= tolerance && std::abs(high - wanted.High()) <= tolerance) {
      // Writes the driver's own text back, so no rounding of ours can turn it into a value the
      // driver does not list.
      const ssize_t written = library_->channel_attr_write(channel, "scale", candidate.c_str());
      if (written < 0)
        return {Result::DeviceFailed, Where() + " cannot set the scale of " + library_->channel_get_id(channel) +
                                          " to " + candidate + ": " + Reason(static_cast<int>(-written))};
      *scale = s;
      *range = RangeText(low, high);
      return Outcome::Success({});
    }
    // Collected for the refusal below, which names each range the channel offers.
    ranges += (ranges.empty() ? "" : ", ") + RangeText(low, high);
  }
  return {Result::BadGainCode, Where() + " has no range of " + RangeText(wanted.Low(), wanted.High()) + " (gain code " +
                                   to_string(setup.gainCode) + "): the ranges of " + library_->channel_get_id(channel) +
                                   " are " + ranges};
}

// Looks for a sampling_frequency on the trigger, then the device, then the channel, writes the
// wanted rate to the first one found and reads it back. Only a rate that comes back equal, but for
// rounding in the last digits, is accepted.
Outcome IioBoard::SetRate(const TaskSetup& setup, iio_channel* channel, std::string* where, double* hertz) {
  const double wanted = kClockHz / setup.periodTicks;
  const std::string pace = to_string(setup.periodTicks) + " ticks (" + HertzText(wanted) + " Hz)";
  // The device's trigger paces a triggered buffer; a device without one
  // keeps time itself.
  const iio_device* trigger = nullptr;
  // A failed query counts as having no trigger, and the search goes on with the device itself.
  if (library_->device_get_trigger(dev_, &trigger) < 0) trigger = nullptr;
  // Turns an error, an empty attribute or text that is no number into the same empty result, so
  // the checks below need only one test.
  const auto read = [&](auto&& readAttribute) -> std::optional<double> {
    char text[kAttributeText];
    return readAttribute(text, sizeof text) > 0 ? ParseNumber(text) : std::nullopt;
  };

  using Reader = std::function<ssize_t(char*, std::size_t)>;
  using Writer = std::function<ssize_t(const char*)>;
  // Both are bound to the one place found, so that the write, the read back and the restore all
  // reach the same attribute.
  Reader readRate;
  Writer writeRate;
  if (trigger && library_->device_find_attr(trigger, "sampling_frequency")) {
    const char* name = library_->device_get_name(trigger);
    *where = std::string("trigger ") + (name ? name : library_->device_get_id(trigger)) + "'s sampling_frequency";
    readRate = [=, this](char* t, std::size_t n) {
      return library_->device_attr_read(trigger, "sampling_frequency", t, n);
    };
    writeRate = [=, this](const char* t) { return library_->device_attr_write(trigger, "sampling_frequency", t); };
  } else if (library_->device_find_attr(dev_, "sampling_frequency")) {
    *where = "sampling_frequency";
    readRate = [this](char* t, std::size_t n) { return library_->device_attr_read(dev_, "sampling_frequency", t, n); };
    writeRate = [this](const char* t) { return library_->device_attr_write(dev_, "sampling_frequency", t); };
  } else if (library_->channel_find_attr(channel, "sampling_frequency")) {
    *where = std::string(library_->channel_get_id(channel)) + "'s sampling_frequency";
    readRate = [=, this](char* t, std::size_t n) {
      return library_->channel_attr_read(channel, "sampling_frequency", t, n);
    };
    writeRate = [=, this](const char* t) { return library_->channel_attr_write(channel, "sampling_frequency", t); };
  } else {
    return {Result::BadTiming, Where() + " cannot pace at " + pace +
                                   ": neither it nor its trigger has a sampling_frequency (attach a trigger that has "
                                   "one, such as an hrtimer trigger)"};
  }
  // Read before the write, since afterwards the old rate could no longer be restored.
  const std::optional<double> before = read(readRate);
  const std::string asked = HertzText(wanted);
  const ssize_t written = writeRate(asked.c_str());
  if (written < 0)
    return {Result::BadTiming, Where() + " cannot pace at " + pace + ": its " + *where + " does not take " + asked +
                                   " Hz (" + Reason(static_cast<int>(-written)) + ")"};
  const std::optional<double> taken = read(readRate);
  // Whatever the driver made of the rate would be a different task from
  // the one asked for: refuse it, saying what it offers instead.
  if (!taken || std::abs(*taken - wanted) > 1e-9 * wanted) {
    // Puts the old rate back, so that a refused task does not leave the device or a shared trigger
    // at another pace. The result is ignored because the refusal stands either way.
    if (before) (void)writeRate(HertzText(*before).c_str());
    if (!taken)
      return {Result::BadTiming, Where() + " cannot pace at " + pace + ": its " + *where + " does not read back"};
    // Gives the offered rate in the task's own unit, so that the caller can see which period to
    // ask for.
    const double ticks = kClockHz / *taken;
    return {Result::BadTiming, Where() + " cannot pace at " + pace + ": its " + *where + " offers " +
                                   HertzText(*taken) + " Hz (" + HertzText(ticks) + " ticks) instead"};
  }
  *hertz = *taken;
  return Outcome::Success({});
}

// Settles scale and rate first, then the channel selection and the timeout, and creates the buffer
// only when all of these hold. The board must be open, since inputs_, dev_ and ctx_ are used
// unchecked.
Outcome IioBoard::Start(com::Apartment& apartment, SHORT /*number*/, const TaskSetup& setup, TaskEvents& events,
                        std::unique_ptr<Task>* task) {
  const NoSigpipe quiet;
  // at() throws std::out_of_range for a channel number beyond the inputs that Open collected.
  iio_channel* channel = inputs_.at(static_cast<std::size_t>(setup.channel));
  IioTask::Plan plan;
  plan.channelId = library_->channel_get_id(channel);
  plan.format = *library_->channel_get_data_format(channel);
  if (Outcome chosen = ChooseScale(setup, channel, &plan.scale, &plan.offset, &plan.range); !chosen.Ok()) return chosen;
  if (Outcome paced = SetRate(setup, channel, &plan.rateWhere, &plan.hertz); !paced.Ok()) return paced;

  // The one channel of the task, in one buffer of the whole task's samples.
  const unsigned channels = library_->device_get_channels_count(dev_);
  for (unsigned i = 0; i < channels; ++i)
    if (iio_channel* c = library_->device_get_channel(dev_, i)) library_->channel_disable(c);
  // The selection stays with the device between tasks, so all channels are disabled first; one
  // left enabled would add its samples to each scan. This has to precede device_create_buffer,
  // which takes its layout from the enabled channels.
  library_->channel_enable(channel);
  plan.scansPerRefill = static_cast<std::size_t>(setup.samples);
  // A bound of 3 s gives 2 * 3 + 1 = 7 s, or 7000 ms. Doubling makes the half that iiod gets
  // outlast the bound as well.
  const auto timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(2 * TaskThread::Bound(setup) + kTimeoutPastDeadline);
  // Capped because a longer wait would wrap round in the cast and become a short one.
  plan.timeoutMs = static_cast<unsigned>(std::min<long long>(timeout.count(), UINT_MAX));
  // The timeout belongs to the context, which outlives the task, so the plan also carries the
  // value meant for requests outside one.
  plan.restoreTimeoutMs = kRequestTimeoutMs;
  if (const int set = library_->context_set_timeout(ctx_.get(), plan.timeoutMs); set < 0)
    return {Result::DeviceFailed,
            Where() + " cannot wait " + to_string(plan.timeoutMs) + " ms for its samples: " + Reason(-set)};

  // Allocated before the buffer is created, so running out of memory throws while no capture
  // exists yet. 1000 samples of 2 bytes each need 2000 bytes.
  std::vector<std::byte> samples(static_cast<std::size_t>(setup.samples) * IioTask::StorageBytes(plan.format));
  // As in OpenContext, the cause of a null result is in errno, which must not hold an older code.
  errno = 0;
  unique_iio_buffer buffer(library_->device_create_buffer(dev_, plan.scansPerRefill, false),
                           IioBufferDestroy{library_});
  if (!buffer) {
    const int error = errno ? errno : EIO;
    std::string message = Where() + " cannot start a buffered capture of " + plan.channelId + ": " + Reason(error);
    // Replaces the general message, while a lack of permission only adds advice to it.
    if (error == EBUSY) message = Where() + " is busy with another program's capture: " + Reason(error);
    if (error == EACCES)
      message += ": give a group of yours the device and its files with a udev rule, then log in again";
    return {Result::DeviceFailed, std::move(message)};
  }
  plan.local = context_.empty();
  // The buffer, plan and samples move into the task, which then owns them. The context, device and
  // channel go as plain pointers, so the board has to stay open for as long as the task uses them.
  auto started = std::make_unique<IioTask>(*library_, ctx_.get(), dev_, std::move(buffer), channel, Where(), apartment,
                                           setup, events, std::move(plan), std::move(samples));
  // If Begin fails, started is destroyed here together with its buffer, and the caller's task
  // pointer is left as it was.
  if (Outcome begun = started->Begin(); !begun.Ok()) return begun;
  *task = std::move(started);
  return Outcome::Success({});
}

}  // namespace quorvane::sr
