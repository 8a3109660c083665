// SPDX-License-Identifier: MIT
#pragma once
// What comedilib's demos do around their read loops, shared by the two
// plain comedi loops: a generic timed command for channel 0 in -10 to 10 V,
// tested until it settles and started; and the samples read, in volts.

#include <comedilib.h>

#include <cstddef>
#include <string>
#include <vector>

#include "bench/plain/PlainLoop.h"

namespace bench::plain {

struct ComediCommand {
  unsigned subdevice = 0;
  unsigned range = 0;
  std::size_t sampleBytes = sizeof(sampl_t);  // lsampl_t where the subdevice says SDF_LSAMPL
  unsigned chanlist[1] = {};
  comedi_cmd cmd{};
};

// Opens the device (its file made non-blocking if asked) and starts the
// command: the device, or nullptr with what failed in *failed.
comedi_t* OpenAndStart(const PlainTask& task, bool nonBlocking, ComediCommand& command, std::string* failed);
// The text of comedilib's last error, after what failed.
std::string ComediFailure(const char* what);
// Cancels the command, tells stamps, makes task.volts of the first bytes of
// raw and closes the device.
void StopAndClose(comedi_t* dev, const ComediCommand& command, const std::vector<unsigned char>& raw, std::size_t bytes,
                  PlainTask& task, Stamps& stamps);

}  // namespace bench::plain
