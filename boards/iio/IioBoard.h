// SPDX-License-Identifier: MIT
#pragma once
// A device of the kernel's Industrial I/O framework, driven through libiio:
// on this machine (the local context), or on another one whose iiod serves
// it over the network (an "ip:HOST" context). Its voltage inputs that can
// be buffered are the board's analog input channels, the first of them
// channel 0; a paced task is one buffered capture of one channel.

#include <string>
#include <vector>

#include "boards/iio/IioLibrary.h"
#include "boards/interface/Board.h"

namespace quorvane::sr {

class IioBoard final : public Board {
 public:
  // name is the device's name (or id); context is empty for this machine's
  // devices, else a libiio URI such as "ip:192.168.2.1". libiio is loaded at
  // the first Open, not before.
  IioBoard(SHORT device, std::string name, std::string context);
  // Uses library instead of libiio; the caller keeps it alive.
  IioBoard(SHORT device, std::string name, std::string context, const IioLibrary& library);
  ~IioBoard() override;
  IioBoard(const IioBoard&) = delete;
  IioBoard& operator=(const IioBoard&) = delete;

  // Success: "<name> (<driver>) on <context>", the context "local" or its
  // URI, the driver's name where it can be known, else the device's id.
  Outcome Open() override;
  bool Traced() const noexcept override { return true; }
  // iio_device and context, and once open id and driver.
  void Describe(TraceLine& line) const override;

  BoardLimits Limits() const noexcept override { return {static_cast<SHORT>(inputs_.size()), 1}; }
  // IIO has no digital port of this kind: always refused.
  Outcome ReadDigital(BYTE* value) override;
  Outcome Start(com::Apartment& apartment, SHORT number, const TaskSetup& setup, TaskEvents& events,
                std::unique_ptr<Task>* task) override;

  // "Device 1 (iio:board0)", once open "Device 1 (iio:board0, iio_dummy)":
  // how messages name the board.
  std::string Where() const;

 private:
  // What the entry says, as the device table writes it.
  std::string Entry() const;
  std::string ContextName() const { return context_.empty() ? "local" : context_; }
  std::string Opened() const;
  std::string Reason(int error) const;
  void Close() noexcept;
  Outcome OpenContext();
  // The driver the kernel bound to the device's parent, where this machine
  // can see it; empty otherwise.
  std::string DriverName() const;
  // The device's files, where this process may not use them (local only).
  Outcome CheckAccess() const;
  // The rate attribute the device is paced by: its trigger's, its own, or
  // its channel's sampling_frequency.
  Outcome SetRate(const TaskSetup& setup, iio_channel* channel, std::string* where, double* hertz);
  // The scale of the setup's range where the channel offers several; the
  // one it has otherwise.
  Outcome ChooseScale(const TaskSetup& setup, iio_channel* channel, double* scale, double* offset, std::string* range);

  SHORT device_;
  std::string name_;
  std::string context_;
  const IioLibrary* library_;  // nullptr until the first Open loads libiio
  unique_iio_context ctx_;     // destroyed by Close(), or with the board
  iio_device* dev_ = nullptr;
  std::string id_;                    // "iio:device0"
  std::string driver_;                // as far as it is known
  std::vector<iio_channel*> inputs_;  // the voltage inputs that can be buffered
};

}  // namespace quorvane::sr
