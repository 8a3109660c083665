// SPDX-License-Identifier: MIT
#pragma once
// A board of Linux's comedi framework, driven through comedilib: one device
// file such as /dev/comedi0. Its first analog input subdevice runs the paced
// tasks, as comedi commands; its first digital input (or digital I/O)
// subdevice is digital port 0.

#include <sys/types.h>

#include <optional>
#include <string>

#include "boards/comedi/ComediLibrary.h"
#include "boards/comedi/ComediTask.h"
#include "boards/interface/Board.h"

namespace quorvane::sr {

class ComediBoard final : public Board {
 public:
  // comedilib is loaded at the first Open, not before.
  ComediBoard(SHORT device, std::string path);
  // Uses library instead of comedilib; the caller keeps it alive.
  ComediBoard(SHORT device, std::string path, const ComediLibrary& library);
  ~ComediBoard() override;
  ComediBoard(const ComediBoard&) = delete;
  ComediBoard& operator=(const ComediBoard&) = delete;

  // Success: "<board> (<driver>) on <path>".
  Outcome Open() override;
  bool Traced() const noexcept override { return true; }
  // file, and once open driver and board.
  void Describe(TraceLine& line) const override;

  BoardLimits Limits() const noexcept override { return {analogChannels_, 1}; }
  Outcome ReadDigital(BYTE* value) override;
  Outcome Start(com::Apartment& apartment, SHORT number, const TaskSetup& setup, TaskEvents& events,
                std::unique_ptr<Task>* task) override;

  // "Device 1 (/dev/comedi0)", and once open "Device 1 (/dev/comedi0, comedi_test)":
  // how messages name the board.
  std::string Where() const;

 private:
  // comedi_strerror of comedilib's last error.
  std::string Reason() const;
  void Close() noexcept;
  // The index of the range of the setup's channel whose ends, in volts, are
  // those of its gain code; otherwise the failure, naming the ranges there are.
  Outcome FindRange(const TaskSetup& setup, unsigned* index) const;
  // The command the driver accepts for setup, exactly as asked, into plan.
  Outcome PrepareCommand(const TaskSetup& setup, ComediTask::Plan& plan) const;
  // comedi_command_test until the driver stops adjusting: its last answer.
  int Settle(comedi_cmd& command) const;
  std::optional<comedi_polynomial_t> SoftCalibration(unsigned channel, unsigned range) const;

  SHORT device_;
  std::string path_;
  const ComediLibrary* library_;  // nullptr until the first Open loads comedilib
  unique_comedi dev_;             // closed by Close(), or with the board
  std::string driver_;
  std::string board_;
  int analogSubdevice_ = -1;
  SHORT analogChannels_ = 0;
  int digitalSubdevice_ = -1;
  bool digitalIsDio_ = false;
  bool digitalConfigured_ = false;
  unsigned digitalChannels_ = 0;
  dev_t deviceNumber_ = 0;  // of the open device file
};

}  // namespace quorvane::sr
