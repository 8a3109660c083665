// SPDX-License-Identifier: MIT
// Definitions of poll, ppoll, read and timerfd_settime that count before
// handing on to the C library's own. The executable exports them
// (bench/CMakeLists.txt), which is what puts them in front of the C library
// for every module the process loads.
#undef _FORTIFY_SOURCE

#include "bench/LoopProbe.h"

#include <dirent.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace bench::probe {
namespace {

// Counts what one marked thread waits for and reads, by wrapping C library calls. Each wrapper
// looks up the next definition once, makes the real call and, on the marked thread, adds to
// g_counters without a lock. A wait records the tick at which it returned, and a device read
// copies that tick, so the delay from wake to data can be worked out. Timer settings are counted
// on every thread, hence the atomics, and Snapshot joins both sets. MarkUiThread must run on the
// thread first, and WatchDevice and WatchLoop name the descriptors that matter.
thread_local bool t_ui = false;

// UI thread only: the waits and the device reads happen there.
Counters g_counters;
unsigned g_deviceMajor = 0;  // 0: none watched
// poll reports no events for a negative descriptor, so -1 matches nothing until WatchLoop sets it.
int g_readyHandle = -1;
std::vector<int> g_timerFiles;

// What each descriptor the UI thread reads is, found by one fstat at its
// first read and forgotten when it is closed: the control reads its samples
// from a duplicate of the device file made for each task.
enum class Kind : unsigned char { Unknown, Device, Other };
// Descriptors from this number up are not looked up and do not count as the device.
constexpr int kKnownFiles = 4096;
Kind g_kinds[kKnownFiles];

std::atomic<std::uint64_t> g_timerArms{0};
std::atomic<std::uint64_t> g_timerDisarms{0};

template <class F>
F Next(const char* name) noexcept {
  // RTLD_NEXT searches the modules after this one; an ordinary lookup could find the wrapper
  // itself and recurse without end.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::int64_t SteadyNs() noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void NoteWait(Ticks entered, const pollfd* fds, nfds_t count, int result, bool couldSleep) noexcept {
  // Read before any bookkeeping, so that the probe's own work is not charged to the wait.
  const Ticks returned = Now();
  Counters& c = g_counters;
  ++c.waits;
  c.waitTicks += returned - entered;
  c.lastWake = returned;
  // A poll with a zero timeout adds to the waits and their time, but it was not woken by anything,
  // so it stays out of the wake counts.
  if (!couldSleep) return;
  if (result == 0) {
    ++c.timedOut;
    return;
  }
  // A failed wait, such as one interrupted by a signal, is neither a timeout nor a wake, and its
  // revents are not examined.
  if (result < 0) return;
  bool ready = false;
  bool timer = false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == g_readyHandle) ready = true;
    if (std::find(g_timerFiles.begin(), g_timerFiles.end(), fds[i].fd) != g_timerFiles.end()) timer = true;
  }
  // One wait can count twice: if the ready handle and a timer file are both reported, both
  // counters go up, so their sum can exceed the number of waits.
  if (ready) ++c.readyWakes;
  if (timer) ++c.timerWakes;
  if (!ready && !timer) ++c.otherWakes;
}

}  // namespace

Ticks Now() noexcept {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return static_cast<Ticks>(SteadyNs());
#endif
}

TickRate::TickRate() noexcept : ticks_(Now()), ns_(SteadyNs()) {}

void TickRate::Finish() noexcept {
  const Ticks ticks = Now();
  const std::int64_t ns = SteadyNs();
  // For example, 6e9 ticks over 2e9 ns give 3e9 ticks per second. If the steady clock has not
  // moved, the default rate stays and the division by zero is avoided.
  if (ns > ns_) perSecond_ = static_cast<double>(ticks - ticks_) * 1e9 / static_cast<double>(ns - ns_);
}

void MarkUiThread() noexcept { t_ui = true; }

void WatchDevice(int fd) noexcept {
  struct stat file {};
  // A negative descriptor, a failed fstat or a file that is not a character device all give 0,
  // which turns the watching off.
  g_deviceMajor = fd >= 0 && ::fstat(fd, &file) == 0 && S_ISCHR(file.st_mode) ? ::major(file.st_rdev) : 0;
  // The cached kinds were judged against the previous major number, so they are worthless once it
  // changes.
  std::fill(std::begin(g_kinds), std::end(g_kinds), Kind::Unknown);
}

namespace {

bool IsDevice(int fd) noexcept {
  // The range test also guards the table index below.
  if (g_deviceMajor == 0 || fd < 0 || fd >= kKnownFiles) return false;
  Kind& kind = g_kinds[fd];
  if (kind == Kind::Unknown) {
    // The probe's one system call, at a descriptor's first read; its time
    // is the probe's, not the loop's.
    const Ticks began = Now();
    struct stat file {};
    // This runs after the real read, whose errno the caller has yet to see; a failing fstat would
    // overwrite it.
    const int saved = errno;
    kind = ::fstat(fd, &file) == 0 && S_ISCHR(file.st_mode) && ::major(file.st_rdev) == g_deviceMajor ? Kind::Device
                                                                                                      : Kind::Other;
    errno = saved;
    g_counters.probeTicks += Now() - began;
  }
  return kind == Kind::Device;
}

}  // namespace

void WatchLoop(int readyHandle, std::vector<int> timerFiles) {
  g_readyHandle = readyHandle;
  g_timerFiles = std::move(timerFiles);
}

Counters Snapshot() noexcept {
  Counters c = g_counters;
  // The timer fields of g_counters itself are not used; the copy gets them from the atomics, which
  // other threads may be raising meanwhile.
  c.timerArms = g_timerArms.load();
  c.timerDisarms = g_timerDisarms.load();
  return c;
}

std::vector<int> DescriptorsOf(const char* target) {
  std::vector<int> found;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return found;
  while (const dirent* entry = ::readdir(folder)) {
    char path[PATH_MAX];
    std::snprintf(path, sizeof path, "/proc/self/fd/%s", entry->d_name);
    char link[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for it. The entries "." and ".." are
    // not links, so the call fails for them and they are skipped.
    const ssize_t n = ::readlink(path, link, sizeof link - 1);
    if (n <= 0) continue;
    link[n] = '\0';
    if (std::strcmp(link, target) == 0) found.push_back(std::atoi(entry->d_name));
  }
  ::closedir(folder);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace bench::probe

using bench::probe::Ticks;

extern "C" {

int poll(pollfd* fds, nfds_t count, int timeout) {
  static const auto real = bench::probe::Next<int (*)(pollfd*, nfds_t, int)>("poll");
  if (!bench::probe::t_ui) return real(fds, count, timeout);
  const Ticks entered = bench::probe::Now();
  const int result = real(fds, count, timeout);
  const int saved = errno;
  // A negative timeout waits without limit, so only zero means that the call could not sleep.
  bench::probe::NoteWait(entered, fds, count, result, timeout != 0);
  errno = saved;
  return result;
}

int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  static const auto real = bench::probe::Next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  if (!bench::probe::t_ui) return real(fds, count, timeout, mask);
  const Ticks entered = bench::probe::Now();
  const int result = real(fds, count, timeout, mask);
  const int saved = errno;
  // A null timeout makes ppoll wait without limit, so it counts as able to sleep.
  const bool couldSleep = !timeout || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
  bench::probe::NoteWait(entered, fds, count, result, couldSleep);
  errno = saved;
  return result;
}

ssize_t read(int fd, void* buffer, size_t size) {
  static const auto real = bench::probe::Next<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t result = real(fd, buffer, size);
  if (!bench::probe::t_ui || !bench::probe::IsDevice(fd)) return result;
  bench::probe::Counters& c = bench::probe::g_counters;
  if (result > 0) {
    ++c.chunks;
    c.chunkBytes += static_cast<std::uint64_t>(result);
    // Copied now because the next wait overwrites lastWake.
    c.lastChunkWake = c.lastWake;
    c.lastChunkRead = bench::probe::Now();
  } else {
    // End of file and errors, such as no data on a non-blocking descriptor, both land here.
    ++c.emptyReads;
  }
  return result;
}

int close(int fd) {
  static const auto real = bench::probe::Next<int (*)(int)>("close");
  // The system hands closed numbers out again, so the next file under this one must be looked up
  // afresh.
  if (bench::probe::t_ui && fd >= 0 && fd < bench::probe::kKnownFiles)
    bench::probe::g_kinds[fd] = bench::probe::Kind::Unknown;
  return real(fd);
}

int timerfd_settime(int fd, int flags, const itimerspec* value, itimerspec* old) noexcept {
  static const auto real = bench::probe::Next<int (*)(int, int, const itimerspec*, itimerspec*)>("timerfd_settime");
  // A zero it_value stops a timer, whatever the interval says; a single nanosecond is enough to
  // arm it.
  if (value && (value->it_value.tv_sec != 0 || value->it_value.tv_nsec != 0))
    ++bench::probe::g_timerArms;
  else
    ++bench::probe::g_timerDisarms;
  return real(fd, flags, value, old);
}

}  // extern "C"
