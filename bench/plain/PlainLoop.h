// SPDX-License-Identifier: MIT
#pragma once
// The plain programs the control is measured against: each acquires as a
// user of the framework's library would, written straight against it, and
// the same harness (PlainMain.cpp) runs and measures them as the control is
// measured. A loop tells the harness three moments through Stamps, and
// nothing else of it is the bench's.

#include <string>
#include <vector>

namespace bench::plain {

struct PlainTask {
  std::string device;   // "/dev/comedi0", or the IIO device's name ("board0")
  std::string context;  // IIO: "" for this machine's, else libiio's URI ("ip:127.0.0.1")
  unsigned samples = 100;
  unsigned periodNs = 10'000'000;
  std::vector<double> volts;  // filled by the loop, one for each sample
  // What the loop saw of the driver's data: the reads or refills that
  // returned samples, and the raw values outside the driver's sample table
  // (IIO only; -1 where the loop cannot tell).
  unsigned blocks = 0;
  long long offTable = -1;
};

class Stamps {
 public:
  // The acquisition runs: the call that started it has returned.
  virtual void Started() = 0;
  // A read or refill that brought samples has returned; the last one counts.
  virtual void Block() = 0;
  // The last samples are in the program's hands: what the control's
  // OnBufferFilled handler stands for. The framework's stop comes after, as
  // the control's comes after its handler.
  virtual void Delivered() = 0;

 protected:
  ~Stamps() = default;
};

// One acquisition; "" when it succeeded, else what failed, in the library's words.
std::string Acquire(PlainTask& task, Stamps& stamps);

// The loop's name for the figures ("comedi blocking read").
extern const char* const kLoopName;

}  // namespace bench::plain
