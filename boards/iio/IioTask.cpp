// SPDX-License-Identifier: MIT
#include "boards/iio/IioTask.h"

#include "boards/interface/NoSigpipe.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace quorvane::sr {
namespace {

using std::to_string;

// A sample as iio_channel_convert leaves it: shifted and sign-extended in
// its storage's width, in the host's byte order.
std::int64_t Widen(const iio_data_format& format, const unsigned char* converted) {
  switch (format.length) {
    case 8: {
      std::uint8_t v;
      std::memcpy(&v, converted, sizeof v);
      return format.is_signed ? std::int64_t{static_cast<std::int8_t>(v)} : std::int64_t{v};
    }
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, converted, sizeof v);
      return format.is_signed ? std::int64_t{static_cast<std::int16_t>(v)} : std::int64_t{v};
    }
    case 32: {
      std::uint32_t v;
      std::memcpy(&v, converted, sizeof v);
      return format.is_signed ? std::int64_t{static_cast<std::int32_t>(v)} : std::int64_t{v};
    }
    default: {
      std::uint64_t v;
      std::memcpy(&v, converted, sizeof v);
      return static_cast<std::int64_t>(v);
    }
  }
}

}  // namespace

IioTask::IioTask(const IioLibrary& library, iio_context* ctx, const iio_device* dev, unique_iio_buffer buffer,
                 iio_channel* channel, std::string where, com::Apartment& apartment, const TaskSetup& setup,
                 TaskEvents& events, Plan plan, std::vector<std::byte> samples)
    : library_(library),
      ctx_(ctx),
      dev_(dev),
      buffer_(std::move(buffer)),
      channel_(channel),
      where_(std::move(where)),
      setup_(setup),
      plan_(std::move(plan)),
      raw_(std::move(samples)),
      storage_(StorageBytes(plan_.format)),
      thread_(apartment, *this, events, where_, setup) {}

IioTask::~IioTask() {
  thread_.Stop();
  // A task that never started has its buffer still.
  Ended(State::Stopped);
}

std::size_t IioTask::StorageBytes(const iio_data_format& format) noexcept {
  return std::clamp<std::size_t>(format.length / 8, 1, 8);
}

ReadEnd IioTask::ReadAll() {
  // A refill writes to iiod, which may be gone.
  const NoSigpipe quiet;
  const std::size_t total = static_cast<std::size_t>(setup_.samples);
  while (received_ < total) {
    const ssize_t refilled = library_.buffer_refill(buffer_.get());
    if (refilled < 0) {
      if (cancelling_) return {ReadEnd::Kind::Cancelled, {}};
      return {ReadEnd::Kind::Failed, where_ + " failed after " + to_string(received_) + " of " + to_string(total) +
                                         " samples: " + Reason(static_cast<int>(-refilled))};
    }
    const ptrdiff_t step = library_.buffer_step(buffer_.get());
    const auto* end = static_cast<const std::byte*>(library_.buffer_end(buffer_.get()));
    const auto* sample = static_cast<const std::byte*>(library_.buffer_first(buffer_.get(), channel_));
    if (step <= 0 || sample >= end) continue;
    const std::size_t scans =
        std::min(static_cast<std::size_t>(end - sample) / static_cast<std::size_t>(step), total - received_);
    std::byte* into = raw_.data() + received_ * storage_;
    // The one enabled channel: its scans lie side by side.
    if (static_cast<std::size_t>(step) == storage_) {
      std::memcpy(into, sample, scans * storage_);
    } else {
      for (std::size_t k = 0; k < scans; ++k) std::memcpy(into + k * storage_, sample + k * step, storage_);
    }
    received_ += scans;
  }
  return {ReadEnd::Kind::Filled, {}};
}

void IioTask::CancelRead() noexcept {
  cancelling_ = true;
  // Wakes the refill where it waits, in the kernel's buffer or on iiod's
  // socket; the buffer takes no further refill.
  library_.buffer_cancel(buffer_.get());
}

void IioTask::Ended(Task::State state) noexcept {
  if (!buffer_) return;
  const NoSigpipe quiet;
  // A refill takes the whole buffer at once, when the kernel's buffer holds
  // all its scans (libiio sets the watermark so): until then the scans wait
  // in the kernel, which can say how many there are. Through iiod they wait
  // on the other machine, and asking there could wait for a lost network.
  if (state == State::Stopped && plan_.local) {
    char text[32] = {};
    if (library_.device_buffer_attr_read(dev_, "data_available", text, sizeof text) > 0)
      waiting_ = static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
  }
  // A cancelled buffer closes without asking iiod anything, so a lost
  // connection cannot hold this here; a filled one has nothing left to ask
  // either, and iiod lets it go with its connection.
  if (!cancelling_) library_.buffer_cancel(buffer_.get());
  buffer_.reset();
  // The board stays open only after a filled task; its other requests wait
  // for a remote device no longer than usual.
  if (state == State::Filled && plan_.restoreTimeoutMs)
    (void)library_.context_set_timeout(ctx_, plan_.restoreTimeoutMs);
}

std::size_t IioTask::CopyVolts(std::span<float> out) const {
  if (GetState() != State::Filled) return 0;
  const std::size_t copied = std::min(out.size(), static_cast<std::size_t>(setup_.samples));
  // iio_channel_convert writes the storage's width, at most 8 bytes.
  unsigned char converted[8];
  for (std::size_t k = 0; k < copied; ++k) {
    std::memset(converted, 0, sizeof converted);
    library_.channel_convert(channel_, converted, raw_.data() + k * storage_);
    // The IIO ABI: (raw + offset) * scale is in millivolts.
    const auto raw = static_cast<double>(Widen(plan_.format, converted));
    out[k] = static_cast<float>((raw + plan_.offset) * plan_.scale / 1000.0);
  }
  return copied;
}

void IioTask::Describe(TraceLine& line) const {
  line.Field("iio_channel", plan_.channelId)
      .Field("rate_hz", plan_.hertz)
      .Field("rate_attribute", plan_.rateWhere)
      .Field("range", plan_.range)
      .Field("scale", plan_.scale)
      .Field("offset", plan_.offset)
      .Field("scans_per_refill", static_cast<long long>(plan_.scansPerRefill));
}

std::string IioTask::Reason(int error) const {
  char text[256] = {};
  library_.strerror(error, text, sizeof text);
  return text;
}

}  // namespace quorvane::sr
