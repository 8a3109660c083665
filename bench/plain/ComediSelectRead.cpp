// SPDX-License-Identifier: MIT
// comedilib's select-and-read loop, in the shape of its demo/select.c: the
// device file made non-blocking, then select() until it is readable and a
// read of what has come, until the count; comedi_cancel to let the
// subdevice go.

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>

#include "bench/plain/ComediCommand.h"

namespace bench::plain {

const char* const kLoopName = "comedi select and read";

std::string Acquire(PlainTask& task, Stamps& stamps) {
  ComediCommand command;
  std::string failed;
  comedi_t* dev = OpenAndStart(task, true, command, &failed);
  if (!dev) return failed;
  std::vector<unsigned char> raw(task.samples * command.sampleBytes);
  stamps.Started();
  const int fd = comedi_fileno(dev);

  std::size_t got = 0;
  while (got < raw.size() && failed.empty()) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    // The demo's 50 ms: a wait that times out only looks again.
    timeval timeout{0, 50000};
    const int ready = select(fd + 1, &readable, nullptr, nullptr, &timeout);
    if (ready < 0 && errno != EINTR) failed = ComediFailure("select");
    if (ready <= 0 || !FD_ISSET(fd, &readable)) continue;
    const ssize_t n = read(fd, raw.data() + got, raw.size() - got);
    if (n > 0) {
      stamps.Block();
      got += static_cast<std::size_t>(n);
      ++task.blocks;
    } else if (n == 0) {
      failed = "the command ended early";
    } else if (errno != EAGAIN && errno != EINTR) {
      failed = ComediFailure("read");
    }
  }
  StopAndClose(dev, command, raw, got, task, stamps);
  return failed;
}

}  // namespace bench::plain
