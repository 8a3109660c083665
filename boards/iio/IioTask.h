// SPDX-License-Identifier: MIT
#pragma once
// One paced acquisition of an IIO device into one buffer: libiio's buffer
// of the one enabled channel, filled by the task's own thread with blocking
// iio_buffer_refill calls, as libiio's own tools read. The device's trigger
// (or its own clock) paces the samples; the apartment's thread hears only
// of the end. A stop cancels the buffer, which wakes the blocked refill.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "boards/iio/IioLibrary.h"
#include "boards/interface/Board.h"
#include "boards/support/TaskThread.h"

namespace quorvane::sr {

class IioTask final : public Task, private BlockingReader {
 public:
  // What the board settled before the task starts.
  struct Plan {
    iio_data_format format{};
    double scale = 1;       // millivolts a raw step, as the IIO ABI has it
    double offset = 0;      // added to the raw value before the scale
    std::string channelId;  // "voltage0"
    std::string range;      // "-10 to 10 V", as the trace tells it
    std::string rateWhere;  // the attribute that paces it
    double hertz = 0;       // as the driver took it
    std::size_t scansPerRefill = 0;
    unsigned timeoutMs = 0;         // libiio's own, past the task's deadline
    unsigned restoreTimeoutMs = 0;  // the context's for other requests
    // The device is this machine's: a task cut short can count what came.
    bool local = false;
  };

  // buffer is the task's, destroyed with it; ctx, dev and channel stay the
  // board's while the task lives. where names the board in messages.
  // samples holds the task's samples as the device stores them, a
  // StorageBytes() each, made (and its memory touched) before the buffer
  // started the device: pages first touched while a fast trigger runs come
  // slowly.
  IioTask(const IioLibrary& library, iio_context* ctx, const iio_device* dev, unique_iio_buffer buffer,
          iio_channel* channel, std::string where, com::Apartment& apartment, const TaskSetup& setup,
          TaskEvents& events, Plan plan, std::vector<std::byte> samples);

  // The bytes one sample of a channel of format takes in the device's buffer.
  static std::size_t StorageBytes(const iio_data_format& format) noexcept;
  ~IioTask() override;
  IioTask(const IioTask&) = delete;
  IioTask& operator=(const IioTask&) = delete;

  // Starts the task's thread; on failure the buffer is gone.
  Outcome Begin() { return thread_.Start(); }

  void Stop() noexcept override { thread_.Stop(); }
  State GetState() const noexcept override { return thread_.GetState(); }
  std::size_t CopyVolts(std::span<float> out) const override;
  com::Apartment::time_point Due() const noexcept override { return thread_.Due(); }
  // iio_channel, rate, range, scale, offset and the samples a refill takes.
  void Describe(TraceLine& line) const override;

 private:
  // BlockingReader: the task's thread refills the buffer.
  ReadEnd ReadAll() override;
  void CancelRead() noexcept override;
  std::size_t SamplesRead() const noexcept override {
    return std::min(received_ + waiting_, static_cast<std::size_t>(setup_.samples));
  }
  void Ended(Task::State state) noexcept override;

  std::string Reason(int error) const;

  const IioLibrary& library_;
  iio_context* ctx_;
  const iio_device* dev_;
  unique_iio_buffer buffer_;  // destroyed by Ended
  iio_channel* channel_;
  const std::string where_;
  const TaskSetup setup_;
  const Plan plan_;
  std::atomic<bool> cancelling_{false};
  // The samples as the device stores them: converted only when copied, so
  // that the end of a large task waits for no conversion.
  std::vector<std::byte> raw_;
  std::size_t storage_;       // bytes of raw_ a sample
  std::size_t received_ = 0;  // samples in raw_, by the task's thread
  // Scans that had come but no refill had taken when the task was cut short.
  std::size_t waiting_ = 0;
  // Last: it stops and joins the thread before the rest goes.
  TaskThread thread_;
};

}  // namespace quorvane::sr
