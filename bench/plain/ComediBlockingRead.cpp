// SPDX-License-Identifier: MIT
// comedilib's blocking-read loop, as its demo/cmd.c reads a command's
// samples: read() of the device file, which blocks until samples come,
// until the count has come; then comedi_cancel to let the subdevice go.

#include <unistd.h>

#include <cerrno>

#include "bench/plain/ComediCommand.h"

namespace bench::plain {

const char* const kLoopName = "comedi blocking read";

std::string Acquire(PlainTask& task, Stamps& stamps) {
  ComediCommand command;
  std::string failed;
  comedi_t* dev = OpenAndStart(task, false, command, &failed);
  if (!dev) return failed;
  std::vector<unsigned char> raw(task.samples * command.sampleBytes);
  stamps.Started();

  std::size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = read(comedi_fileno(dev), raw.data() + got, raw.size() - got);
    if (n > 0) {
      stamps.Block();
      got += static_cast<std::size_t>(n);
      ++task.blocks;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      failed = n == 0 ? "the command ended early" : ComediFailure("read");
      break;
    }
  }
  StopAndClose(dev, command, raw, got, task, stamps);
  return failed;
}

}  // namespace bench::plain
