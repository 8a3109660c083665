// SPDX-License-Identifier: MIT
#pragma once
// A comedi device made of plain data, and a ComediLibrary whose functions
// act on it: what a board asks of comedilib, answered without a kernel.
// The task's samples come through a pipe that the test writes; a read of
// the device file waits as the kernel's does, until data comes, the command
// is cancelled (EINVAL, as comedi answers a file whose command is gone) or
// ends.

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "boards/comedi/ComediLibrary.h"

namespace quorvane::sr::testing {

struct FakeSubdevice {
  int type = COMEDI_SUBD_UNUSED;
  int channels = 8;
};

struct FakeDevice {
  // Open
  int openError = 0;  // comedi_open fails with it
  std::vector<FakeSubdevice> subdevices = {{COMEDI_SUBD_AI, 16}};

  // Digital input
  unsigned digitalBits = 0;
  int digitalError = 0;                    // comedi_dio_bitfield2 fails with it
  int configError = 0;                     // comedi_dio_config fails with it
  std::vector<unsigned> configuredInputs;  // channels comedi_dio_config made inputs
  std::vector<unsigned> readSubdevices;    // subdevices comedi_dio_bitfield2 read

  // Analog input and its driver's timing
  std::vector<comedi_range> ranges = {{-10, 10, UNIT_volt}, {-5, 5, UNIT_volt}};
  int flags = SDF_READABLE | SDF_GROUND | SDF_CMD_READ;
  lsampl_t maxdata = 65535;
  unsigned fastestNs = 1000;  // the driver raises a shorter period to this
  unsigned stepNs = 1000;     // and rounds the period down to a multiple of this
  unsigned maxScans = 1u << 24;
  int commandError = 0;              // comedi_command fails with it
  std::vector<comedi_cmd> commands;  // what comedi_command was given
  std::vector<unsigned> chanlists;   // the first entry of each command's chanlist
  int cancels = 0;
  int bufferBytes = 65536;  // comedi_get_buffer_size
  // Why the device file is no comedi device, checked before comedi_open.
  std::optional<std::string> deviceProblem;

  // Calibration: a stored file with a linear polynomial for every range.
  std::optional<std::string> calibrationFile;
  double calibratedOffset = 0;
  double calibratedVoltsPerCode = 0;

  // Samples and the device file
  int pipe[2] = {-1, -1};
  int wake[2] = {-1, -1};              // wakes a waiting read for a cancel or an error
  std::atomic<int> readError{0};       // every read of the device file fails with it
  std::atomic<bool> cancelled{false};  // the running command was cancelled
  std::atomic<int> reads{0};           // reads of the device file that returned
  bool open = false;
  int closes = 0;

  int lastError = 0;  // comedi_errno
};

// The device the fake functions act on; a test installs it for its length.
class FakeComedi {
 public:
  FakeComedi();
  ~FakeComedi();
  FakeComedi(const FakeComedi&) = delete;
  FakeComedi& operator=(const FakeComedi&) = delete;

  FakeDevice device;
  const ComediLibrary& Library() const { return library_; }
  // Writes bytes into the device file, as the kernel does with samples.
  void Deliver(const void* bytes, std::size_t size);
  void DeliverSamples(const std::vector<sampl_t>& samples);
  // From now on reads of the device file fail with error, a waiting one too.
  void FailReads(int error);
  // The kernel ends the data: reads past what was delivered see the end.
  void EndData();
  // Waits until the task's reads have taken everything delivered (false
  // after a few seconds).
  bool Drained() const;

 private:
  ComediLibrary library_;
};

}  // namespace quorvane::sr::testing
