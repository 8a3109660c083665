// SPDX-License-Identifier: MIT
// libiio's refill loop, as its own tools read a device: a context (this
// machine's, or iiod's through the network), the device by name, voltage0
// enabled, the trigger's rate set, one buffer of the task's samples, then
// iio_buffer_refill, which blocks until the buffer is full, and each sample
// converted from the channel's format; the buffer destroyed to stop.

#include <iio.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "bench/plain/PlainLoop.h"

namespace bench::plain {

const char* const kLoopName = "libiio refill";

namespace {

// The dummy device's fixed sample table gives voltage0 this raw value.
constexpr std::uint16_t kTableRaw = 7;

std::string Failure(const char* what, int error) {
  char text[256];
  iio_strerror(error, text, sizeof text);
  return std::string(what) + ": " + text;
}

}  // namespace

std::string Acquire(PlainTask& task, Stamps& stamps) {
  errno = 0;
  iio_context* ctx =
      task.context.empty() ? iio_create_local_context() : iio_create_context_from_uri(task.context.c_str());
  if (!ctx) return Failure("iio_create_context", errno ? errno : EIO);
  std::string failed;
  iio_device* dev = iio_context_find_device(ctx, task.device.c_str());
  iio_channel* channel = dev ? iio_device_find_channel(dev, "voltage0", false) : nullptr;
  const iio_device* trigger = nullptr;
  double scale = 1, offset = 0;
  char rate[32];
  const double hertz = 1e9 / task.periodNs;
  std::snprintf(rate, sizeof rate, hertz == static_cast<double>(static_cast<long long>(hertz)) ? "%.0f" : "%.6f",
                hertz);
  if (!channel || iio_channel_get_data_format(channel)->length != 16) {
    failed = "no 16-bit voltage0 input on " + task.device;
  } else if (int error = iio_device_get_trigger(dev, &trigger); error < 0 || !trigger) {
    failed = Failure("iio_device_get_trigger", error < 0 ? -error : ENODEV);
  } else if (ssize_t written = iio_device_attr_write(trigger, "sampling_frequency", rate); written < 0) {
    failed = Failure("the trigger's sampling_frequency", static_cast<int>(-written));
  } else if (iio_channel_attr_read_double(channel, "scale", &scale) < 0) {
    failed = "voltage0 tells no scale";
  }
  if (!failed.empty()) {
    iio_context_destroy(ctx);
    return failed;
  }
  (void)iio_channel_attr_read_double(channel, "offset", &offset);
  // Long enough for the whole buffer: twice its duration and two seconds.
  const double durationMs = static_cast<double>(task.samples) * task.periodNs / 1e6;
  iio_context_set_timeout(ctx, static_cast<unsigned>(2 * durationMs + 2000));
  iio_channel_enable(channel);
  task.volts.assign(task.samples, 0.0);
  errno = 0;
  iio_buffer* buffer = iio_device_create_buffer(dev, task.samples, false);
  if (!buffer) {
    failed = Failure("iio_device_create_buffer", errno ? errno : EIO);
    iio_context_destroy(ctx);
    return failed;
  }
  stamps.Started();

  task.offTable = 0;
  std::size_t got = 0;
  while (got < task.samples) {
    const ssize_t refilled = iio_buffer_refill(buffer);
    if (refilled < 0) {
      failed = Failure("iio_buffer_refill", static_cast<int>(-refilled));
      break;
    }
    stamps.Block();
    ++task.blocks;
    const ptrdiff_t step = iio_buffer_step(buffer);
    const auto* end = static_cast<const char*>(iio_buffer_end(buffer));
    if (step > 0 &&
        got + static_cast<std::size_t>((end - static_cast<const char*>(iio_buffer_first(buffer, channel))) / step) >=
            task.samples)
      stamps.Delivered();
    for (auto* sample = static_cast<const char*>(iio_buffer_first(buffer, channel)); sample < end && got < task.samples;
         sample += step) {
      std::uint16_t raw = 0;
      iio_channel_convert(channel, &raw, sample);
      task.offTable += raw != kTableRaw;
      // The IIO ABI: (raw + offset) * scale is in millivolts.
      task.volts[got++] = (raw + offset) * scale / 1000;
    }
  }
  task.volts.resize(got);
  // A failed refill ends the task too: its span ends here.
  if (!failed.empty()) stamps.Delivered();
  iio_buffer_destroy(buffer);
  iio_context_destroy(ctx);
  return failed;
}

}  // namespace bench::plain
