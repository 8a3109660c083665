// SPDX-License-Identifier: MIT
#include "boards/comedi/tests/FakeComedi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace quorvane::sr::testing {
namespace {

// Functions with comedilib's signatures answer from the one FakeDevice this pointer names,
// whatever handle they are given. FakeComedi's constructor sets the pointer, makes two pipes and
// fills a ComediLibrary table with the functions; its destructor closes the pipes and clears the
// pointer. Samples go in through Deliver, and Read takes them from the other end of that pipe, the
// descriptor the fileno entry gives out. The second pipe only wakes Read's poll, after Cancel or
// FailReads has set the flag that says why.
FakeDevice* g_device = nullptr;

FakeDevice& Device() { return *g_device; }
// The device's own address serves as the handle. The functions here reach the device through
// Device() and do not dereference the handle, so it only has to be non-null for Open to mean
// success.
comedi_t* Handle() { return reinterpret_cast<comedi_t*>(g_device); }

// Leaves the code in both places a caller may look, the errnum entry's lastError and errno, and
// returns -1 so that int functions can fail with a single return statement.
int Fail(int error) {
  Device().lastError = error;
  errno = error;
  return -1;
}

// Null for an index past the end, so callers have to test the result before using it.
const FakeSubdevice* Subdevice(unsigned index) {
  return index < Device().subdevices.size() ? &Device().subdevices[index] : nullptr;
}

comedi_t* Open(const char*) {
  FakeDevice& d = Device();
  if (d.openError) {
    Fail(d.openError);
    return nullptr;
  }
  d.open = true;
  return Handle();
}

int Close(comedi_t*) {
  Device().open = false;
  ++Device().closes;
  return 0;
}

int FindSubdevice(comedi_t*, int type, unsigned from) {
  // The search includes from itself, so a caller looking for the next match passes the last result
  // plus one. With the default single analog input, a search from 0 gives 0 and one from 1 fails
  // with ENODEV.
  for (unsigned i = from; i < Device().subdevices.size(); ++i)
    if (Device().subdevices[i].type == type) return static_cast<int>(i);
  return Fail(ENODEV);
}

int Channels(comedi_t*, unsigned subdevice) {
  const FakeSubdevice* s = Subdevice(subdevice);
  return s ? s->channels : Fail(EINVAL);
}

int DioConfig(comedi_t*, unsigned, unsigned channel, unsigned direction) {
  if (Device().configError) return Fail(Device().configError);
  // Only inputs are recorded; another direction succeeds without leaving a trace.
  if (direction == COMEDI_INPUT) Device().configuredInputs.push_back(channel);
  return 0;
}

int DioBitfield(comedi_t*, unsigned subdevice, unsigned writeMask, unsigned* bits, unsigned base) {
  if (Device().digitalError) return Fail(Device().digitalError);
  // A wrong argument throws instead of returning an error, so the board cannot handle it as a
  // device failure. An injected digitalError is returned first, before the arguments are looked
  // at.
  if (writeMask != 0 || base != 0) throw std::logic_error("a digital read writes no bits and starts at channel 0");
  Device().readSubdevices.push_back(subdevice);
  *bits = Device().digitalBits;
  return 0;
}

comedi_range* Range(comedi_t*, unsigned, unsigned, unsigned index) {
  // The pointer goes into the device's own vector, so a test must not add or remove ranges while a
  // board still holds one.
  return index < Device().ranges.size() ? &Device().ranges[index] : nullptr;
}

// Returns a reference so that CommandTest can correct the period where it stands: the scan's if a
// timer begins scans, else the conversion's.
unsigned& PeriodArg(comedi_cmd& c) { return c.scan_begin_src == TRIG_TIMER ? c.scan_begin_arg : c.convert_arg; }

// A driver that paces one channel at a period of its own steps, no shorter
// than its fastest, as comedi_test's timing would look with a coarser clock.
int CommandTest(comedi_t*, comedi_cmd* c) {
  const FakeDevice& d = Device();
  const comedi_cmd asked = *c;
  c->start_src &= TRIG_NOW;
  c->scan_begin_src &= TRIG_FOLLOW | TRIG_TIMER;
  c->convert_src &= TRIG_NOW | TRIG_TIMER;
  c->scan_end_src &= TRIG_COUNT;
  c->stop_src &= TRIG_COUNT | TRIG_NONE;
  // The masks above strip unsupported source bits, so a difference from the copy means that
  // something was asked for in vain. The zero checks catch a source that was empty from the start.
  if (std::memcmp(&asked, c, sizeof asked) != 0 || !c->start_src || !c->scan_begin_src || !c->convert_src ||
      !c->stop_src)
    return 1;
  int verdict = 0;
  if (PeriodArg(*c) < d.fastestNs) {
    PeriodArg(*c) = d.fastestNs;
    verdict = 3;
  }
  if (c->stop_src == TRIG_COUNT && c->stop_arg > d.maxScans) {
    c->stop_arg = d.maxScans;
    verdict = 3;
  }
  // Both limits are applied before returning, so one call corrects a short period and a large scan
  // count together. Rounding to steps waits for the next call, made with the corrected command.
  if (verdict) return verdict;
  // Integer division drops the remainder: with 1000 ns steps, 22675 becomes 22 * 1000 = 22000 and
  // the verdict is 4. Testing the result again leaves it unchanged and gives 0.
  const unsigned stepped = PeriodArg(*c) / d.stepNs * d.stepNs;
  if (stepped != PeriodArg(*c)) {
    PeriodArg(*c) = stepped;
    return 4;
  }
  return 0;
}

// What comedilib offered comedi_test for one channel.
int GenericTimed(comedi_t*, unsigned subdevice, comedi_cmd* c, unsigned channels, unsigned periodNs) {
  *c = comedi_cmd{};
  c->subdev = subdevice;
  c->start_src = TRIG_NOW;
  c->scan_begin_src = TRIG_FOLLOW;
  c->convert_src = TRIG_TIMER;
  // The period goes in as asked, unrounded; CommandTest fits it to the driver. It lands in
  // convert_arg because scans here follow one another without a timer.
  c->convert_arg = periodNs;
  c->scan_end_src = TRIG_COUNT;
  c->scan_end_arg = channels;
  c->stop_src = TRIG_COUNT;
  c->stop_arg = 2;
  c->chanlist_len = channels;
  return 0;
}

int Command(comedi_t*, comedi_cmd* c) {
  if (Device().commandError) return Fail(Device().commandError);
  // Without this, reads for a new command would fail with EINVAL after an earlier Cancel.
  Device().cancelled = false;
  Device().commands.push_back(*c);
  // The stored command copies only the chanlist pointer, which may dangle once the caller is done,
  // so the first entry is saved by value. ~0u marks a command without a list.
  Device().chanlists.push_back(c->chanlist ? c->chanlist[0] : ~0u);
  return 0;
}

int Cancel(comedi_t*, unsigned) {
  ++Device().cancels;
  // Set before the wake byte is written, so that a Read woken by it finds the flag when it loops.
  Device().cancelled = true;
  const char wake = 0;
  (void)!::write(Device().wake[1], &wake, 1);
  return 0;
}

// comedilib's default: NaN at either end of the converter.
double ToPhys(lsampl_t raw, comedi_range* range, lsampl_t maxdata) {
  if (raw == 0 || raw == maxdata) return NAN;
  return range->min + (range->max - range->min) * raw / maxdata;
}

char* CalibrationPath(comedi_t*) {
  // The caller owns the string and releases it with free, hence strdup.
  return Device().calibrationFile ? ::strdup(Device().calibrationFile->c_str()) : nullptr;
}

// The path is ignored and the object stays empty, as SoftcalConverter takes its coefficients from
// the device. CleanupCalibration must delete it, since it comes from new.
comedi_calibration_t* ParseCalibration(const char*) { return new comedi_calibration_t{}; }
void CleanupCalibration(comedi_calibration_t* calibration) { delete calibration; }

int SoftcalConverter(unsigned, unsigned, unsigned, comedi_conversion_direction direction,
                     const comedi_calibration_t* calibration, comedi_polynomial_t* polynomial) {
  if (!calibration || direction != COMEDI_TO_PHYSICAL) return Fail(EINVAL);
  *polynomial = comedi_polynomial_t{};
  polynomial->order = 1;
  polynomial->coefficients[0] = Device().calibratedOffset;
  polynomial->coefficients[1] = Device().calibratedVoltsPerCode;
  return 0;
}

double ToPhysical(lsampl_t raw, const comedi_polynomial_t* p) {
  // Evaluates just the linear terms, enough for the order 1 that SoftcalConverter sets. With
  // offset -10 and 0.001 volts per code, raw 2000 gives -8.
  return p->coefficients[0] + p->coefficients[1] * (raw - p->expansion_origin);
}

// The kernel's read of a running command's file: what has come, else a wait.
ssize_t Read(int fd, void* into, std::size_t size) {
  FakeDevice& d = Device();
  for (;;) {
    // Checked ahead of the pipe on each round, so a cancel wins over samples still waiting there.
    if (d.cancelled) {
      errno = EINVAL;
      return -1;
    }
    if (const int error = d.readError) {
      errno = error;
      return -1;
    }
    pollfd fds[] = {{fd, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
    // A signal only sends the loop round again. The wake descriptor's result needs no look,
    // because the next round checks both flags.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return -1;
    // After EndData an empty pipe reports POLLHUP without POLLIN; the read then returns 0, the end
    // of the data.
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = ::read(fd, into, size);
      ++d.reads;
      return n;
    }
  }
}

}  // namespace

FakeComedi::FakeComedi() {
  // Thrown before g_device changes, so the fake already installed keeps working.
  if (g_device) throw std::logic_error("one fake comedi device at a time");
  g_device = &device;
  if (::pipe2(device.pipe, O_CLOEXEC) != 0 || ::pipe2(device.wake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  ComediLibrary& t = library_;
  t.open = Open;
  t.close = Close;
  t.errnum = [] { return Device().lastError; };
  t.strerror = [](int error) -> const char* { return std::strerror(error); };
  t.fileno = [](comedi_t*) { return Device().pipe[0]; };
  t.get_driver_name = [](comedi_t*) { return "fakedriver"; };
  t.get_board_name = [](comedi_t*) { return "fakeboard"; };
  t.find_subdevice_by_type = FindSubdevice;
  t.get_subdevice_flags = [](comedi_t*, unsigned) { return Device().flags; };
  t.get_n_channels = Channels;
  t.get_maxdata = [](comedi_t*, unsigned, unsigned) { return Device().maxdata; };
  t.get_n_ranges = [](comedi_t*, unsigned, unsigned) { return static_cast<int>(Device().ranges.size()); };
  t.get_range = Range;
  t.dio_config = DioConfig;
  t.dio_bitfield2 = DioBitfield;
  t.get_buffer_size = [](comedi_t*, unsigned) { return Device().bufferBytes; };
  t.get_read_subdevice = [](comedi_t*) { return 0; };
  t.set_read_subdevice = [](comedi_t*, unsigned) { return 0; };
  t.get_cmd_generic_timed = GenericTimed;
  t.command_test = CommandTest;
  t.command = Command;
  t.cancel = Cancel;
  t.to_phys = ToPhys;
  t.get_default_calibration_path = CalibrationPath;
  t.parse_calibration_file = ParseCalibration;
  t.cleanup_calibration = CleanupCalibration;
  t.get_softcal_converter = SoftcalConverter;
  t.to_physical = ToPhysical;
  t.read = Read;
  t.device_problem = [](const char*) { return Device().deviceProblem; };
}

FakeComedi::~FakeComedi() {
  // EndData may have closed the write end already and left -1 in its place.
  for (int& fd : device.pipe)
    if (fd >= 0) ::close(fd);
  for (int& fd : device.wake)
    if (fd >= 0) ::close(fd);
  g_device = nullptr;
}

void FakeComedi::Deliver(const void* bytes, std::size_t size) {
  // The pipe blocks when full, so a delivery larger than its free space waits here until another
  // thread reads.
  if (::write(device.pipe[1], bytes, size) != static_cast<ssize_t>(size)) throw std::runtime_error("pipe write");
}

void FakeComedi::DeliverSamples(const std::vector<sampl_t>& samples) {
  Deliver(samples.data(), samples.size() * sizeof(sampl_t));
}

void FakeComedi::FailReads(int error) {
  device.readError = error;
  // The kernel wakes a reader when the command fails.
  const char wake = 0;
  if (::write(device.wake[1], &wake, 1) != 1) throw std::runtime_error("pipe write");
}

void FakeComedi::EndData() {
  ::close(device.pipe[1]);
  // Keeps the destructor from closing the number again, which by then could belong to another
  // file.
  device.pipe[1] = -1;
}

bool FakeComedi::Drained() const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int unread = 0;
  // FIONREAD counts the bytes still in the pipe. Zero means that they were read, not that the task
  // has finished with them.
  while (::ioctl(device.pipe[0], FIONREAD, &unread) == 0 && unread > 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quorvane::sr::testing
