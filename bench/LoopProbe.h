// SPDX-License-Identifier: MIT
#pragma once
// What the UI thread's message loop does, seen from inside the process: its
// waits (poll and ppoll, as Qt's event dispatchers wait), the reads of one
// device's files, and every setting of a timer file. The executable that
// links this defines those C library functions (and close) itself and
// exports them, so Qt, the COM runtime and the control's module call them
// through it; each call costs a time-stamp-counter read and a few additions,
// and no system call of its own but one fstat at a descriptor's first read
// (inside User-Mode Linux a system call costs tens of microseconds).

#include <cstdint>
#include <vector>

namespace bench::probe {

// The time stamp counter where there is one (x86-64), else the steady clock
// in nanoseconds. TicksPerSecond converts.
using Ticks = std::uint64_t;
Ticks Now() noexcept;

// Converts Ticks by the rate measured between two readings of both clocks,
// taken far apart (the whole run) so that the rate is exact to a few ppm.
class TickRate {
 public:
  TickRate() noexcept;     // the first reading
  void Finish() noexcept;  // the second
  double Seconds(Ticks ticks) const noexcept { return static_cast<double>(ticks) / perSecond_; }
  double Milliseconds(Ticks ticks) const noexcept { return Seconds(ticks) * 1e3; }
  double perSecond() const noexcept { return perSecond_; }

 private:
  Ticks ticks_;
  std::int64_t ns_;
  double perSecond_ = 1e9;
};

struct Counters {
  // Calls of poll or ppoll on the UI thread, and the time spent inside them.
  std::uint64_t waits = 0;
  Ticks waitTicks = 0;
  // Of the waits that could sleep (a timeout other than zero): those that
  // returned with the loop's ready handle readable, with a timer file
  // readable, with only other descriptors readable, and by their timeout.
  std::uint64_t readyWakes = 0;
  std::uint64_t timerWakes = 0;
  std::uint64_t otherWakes = 0;
  std::uint64_t timedOut = 0;
  // Reads of the watched device's files: those that returned data (the
  // chunks the driver delivered), their bytes, and those that found nothing.
  std::uint64_t chunks = 0;
  std::uint64_t chunkBytes = 0;
  std::uint64_t emptyReads = 0;
  // timerfd_settime calls on any thread with a time other than zero (an
  // arm), and with zero (a disarm).
  std::uint64_t timerArms = 0;
  std::uint64_t timerDisarms = 0;
  // When the UI thread's last wait returned; that moment at the last read
  // that returned data, and when that read returned.
  Ticks lastWake = 0;
  Ticks lastChunkWake = 0;
  Ticks lastChunkRead = 0;
  // The probe's own system calls on the UI thread, to leave out of its busy time.
  Ticks probeTicks = 0;
};

// The calling thread is the one whose waits are counted (once, from main).
void MarkUiThread() noexcept;
// Reads of any descriptor of the device that fd is open on (a character
// device: its major number) are counted from now on; -1 for none. UI thread only.
void WatchDevice(int fd) noexcept;
// The loop's ready handle and timer files, to tell what woke a wait.
void WatchLoop(int readyHandle, std::vector<int> timerFiles);
// UI thread only, never inside a wait.
Counters Snapshot() noexcept;

// The descriptors of the process whose link reads target exactly
// ("/dev/comedi0", "anon_inode:[timerfd]").
std::vector<int> DescriptorsOf(const char* target);

}  // namespace bench::probe
