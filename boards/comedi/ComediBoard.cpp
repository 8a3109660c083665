// SPDX-License-Identifier: MIT
#include "boards/comedi/ComediBoard.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace quorvane::sr {
namespace {

using std::to_string;

// The demos test a command twice; a driver may adjust one argument per
// round (a scan's length follows its convert period), so a few more.
constexpr int kSettleRounds = 5;
// comedilib holds range ends as doubles made from the kernel's microvolts.
constexpr double kRangeTolerance = 1e-7;
// ReadDigital returns one BYTE, so a wider subdevice is read only in its first eight channels.
constexpr unsigned kDigitalBits = 8;

std::string VoltsText(double volts) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", volts);
  return text;
}

std::string RangeText(double low, double high) { return VoltsText(low) + " to " + VoltsText(high) + " V"; }

// The sample period a command paces one channel at, in ns.
std::optional<unsigned> PeriodNs(const comedi_cmd& c) {
  if (c.scan_begin_src == TRIG_TIMER) return c.scan_begin_arg;
  // With one channel in the scan and each scan following the last at once, the time of one
  // conversion is the whole sample period.
  if (c.scan_begin_src == TRIG_FOLLOW && c.convert_src == TRIG_TIMER) return c.convert_arg;
  // No timer sets the pace, so there is no period to compare; PrepareCommand refuses such a
  // command.
  return std::nullopt;
}

// Sets both timers where both are in use, so that a probe for the fastest pace is not held back by
// the old value of the other one.
void SetPeriodNs(comedi_cmd& c, unsigned ns) {
  if (c.scan_begin_src == TRIG_TIMER) c.scan_begin_arg = ns;
  if (c.convert_src == TRIG_TIMER) c.convert_arg = ns;
}

std::string NsText(unsigned ns) {
  std::string text = to_string(ns) + " ns";
  if (ns % kNanosecondsPerTick == 0) text += " (" + to_string(ns / kNanosecondsPerTick) + " ticks)";
  return text;
}

}  // namespace

// The library stays null until Open loads it, so making a board does not need comedilib to be
// installed.
ComediBoard::ComediBoard(SHORT device, std::string path) : device_(device), path_(std::move(path)), library_(nullptr) {}

// Keeps only a pointer to the given library, which must therefore outlive the board; Open then
// skips the loading.
ComediBoard::ComediBoard(SHORT device, std::string path, const ComediLibrary& library)
    : device_(device), path_(std::move(path)), library_(&library) {}

ComediBoard::~ComediBoard() = default;

// Only the handle goes: the names and subdevice numbers keep their old values until the next Open,
// so dev_ alone tells whether the board is open.
void ComediBoard::Close() noexcept { dev_.reset(); }

// Names the board only while the device is open, because board_ may be left from an earlier Open.
std::string ComediBoard::Where() const {
  std::string where = "Device " + to_string(device_) + " (" + path_;
  if (dev_) where += ", " + board_;
  return where + ")";
}

// Reads comedilib's last error, so it has to be called before another library call can replace
// that error, and only once library_ is set.
std::string ComediBoard::Reason() const {
  const int error = library_->errnum();
  const char* text = library_->strerror(error);
  return text ? text : "error " + to_string(error);
}

// Calling it on an open board succeeds without opening again. Once dev_ is set, each failure path
// closes the device, so a refused Open leaves the board closed and a later one starts afresh.
Outcome ComediBoard::Open() {
  if (dev_) return Outcome::Success(board_ + " (" + driver_ + ") on " + path_);
  if (!library_) {
    const ComediLoad& load = LoadComediLibrary();
    if (!load.library) return {Result::DeviceFailed, Where() + " cannot be opened: " + load.error};
    library_ = load.library;
  }

  if (std::optional<std::string> problem = library_->device_problem(path_.c_str()))
    return {Result::DeviceFailed, Where() + " " + *problem};
  unique_comedi dev(library_->open(path_.c_str()), ComediClose{library_});
  if (!dev) {
    const int error = library_->errnum();
    std::string message = Where() + " cannot be opened: " + Reason();
    // Debian's comedilib gives the device files to the group iocard.
    if (error == EACCES)
      message += ": add your user to the group iocard (sudo adduser $USER iocard), then log in again";
    return {Result::DeviceFailed, std::move(message)};
  }
  dev_ = std::move(dev);
  const char* driver = library_->get_driver_name(dev_.get());
  const char* board = library_->get_board_name(dev_.get());
  driver_ = driver ? driver : "";
  // A board without a name of its own goes by its driver's name, which is empty if that is missing
  // too.
  board_ = board ? board : driver_;

  analogSubdevice_ = library_->find_subdevice_by_type(dev_.get(), COMEDI_SUBD_AI, 0);
  if (analogSubdevice_ < 0) {
    // The message is built before Close, while Where() can still name the board.
    Outcome refused{Result::NotSupported, Where() + " has no analog input"};
    Close();
    return refused;
  }
  const int channels = library_->get_n_channels(dev_.get(), static_cast<unsigned>(analogSubdevice_));
  if (channels < 0) {
    Outcome failed{Result::DeviceFailed, Where() + " does not tell its analog input channels: " + Reason()};
    Close();
    return failed;
  }
  // Channel numbers are SHORT here, so a larger count is cut to 32767 instead of wrapping to a
  // negative one.
  analogChannels_ = static_cast<SHORT>(std::min(channels, int{SHRT_MAX}));

  // Port 0 is the first subdevice that reads digital inputs, of either kind.
  const int input = library_->find_subdevice_by_type(dev_.get(), COMEDI_SUBD_DI, 0);
  const int inout = library_->find_subdevice_by_type(dev_.get(), COMEDI_SUBD_DIO, 0);
  // The lower subdevice number wins: with inputs at 3 and digital I/O at 2, port 0 is the digital
  // I/O. If neither exists both are -1, the flag is false and digitalSubdevice_ becomes -1, which
  // ReadDigital refuses.
  digitalIsDio_ = inout >= 0 && (input < 0 || inout < input);
  digitalSubdevice_ = digitalIsDio_ ? inout : input;
  // Forgotten at each Open, so the first read after it makes the channels inputs again.
  digitalConfigured_ = false;
  digitalChannels_ = 0;
  if (digitalSubdevice_ >= 0) {
    const int n = library_->get_n_channels(dev_.get(), static_cast<unsigned>(digitalSubdevice_));
    // 24 channels count as 8, and an error as 0. Neither fails Open: a board without usable
    // digital input can still run paced tasks.
    digitalChannels_ = n > 0 ? std::min(static_cast<unsigned>(n), kDigitalBits) : 0;
  }

  // The task's thread reads the device file, which is this program's to
  // tell apart from another's when the device is busy.
  struct stat file {};
  if (::fstat(library_->fileno(dev_.get()), &file) == 0) deviceNumber_ = file.st_rdev;
  return Outcome::Success(board_ + " (" + driver_ + ") on " + path_);
}

void ComediBoard::Describe(TraceLine& line) const {
  line.Field("file", path_);
  if (dev_) line.Field("driver", driver_).Field("board", board_);
}

Outcome ComediBoard::ReadDigital(BYTE* value) {
  if (digitalSubdevice_ < 0 || digitalChannels_ == 0) return {Result::NotSupported, Where() + " has no digital input"};
  const auto subdevice = static_cast<unsigned>(digitalSubdevice_);
  // The channels of a digital I/O subdevice may be outputs; they stay inputs
  // once made so while the device is open.
  if (digitalIsDio_ && !digitalConfigured_) {
    // A failure part way leaves digitalConfigured_ false, so the next read goes through all the
    // channels again.
    for (unsigned channel = 0; channel < digitalChannels_; ++channel)
      if (library_->dio_config(dev_.get(), subdevice, channel, COMEDI_INPUT) < 0)
        return {Result::DeviceFailed, Where() + " cannot make channel " + to_string(channel) +
                                          " of its digital I/O (subdevice " + to_string(subdevice) +
                                          ") an input: " + Reason()};
    digitalConfigured_ = true;
  }
  unsigned bits = 0;
  // The write mask of 0 means no output is changed. The bits are then cut to the channels there
  // are: with 4 channels the mask is (1 << 4) - 1 = 15.
  if (library_->dio_bitfield2(dev_.get(), subdevice, 0, &bits, 0) < 0)
    return {Result::DeviceFailed,
            Where() + " cannot read its digital input (subdevice " + to_string(subdevice) + "): " + Reason()};
  *value = static_cast<BYTE>(bits & ((1u << digitalChannels_) - 1));
  return Outcome::Success({});
}

// Walks the channel's ranges until both ends match the wanted ones and gives that index, which
// comedi needs in place of a gain code. The ranges passed over are collected on the way, so a
// refusal can list what the board does offer.
Outcome ComediBoard::FindRange(const TaskSetup& setup, unsigned* index) const {
  const auto subdevice = static_cast<unsigned>(analogSubdevice_);
  const auto channel = static_cast<unsigned>(setup.channel);
  const InputRange wanted = setup.Range();
  const int count = library_->get_n_ranges(dev_.get(), subdevice, channel);
  if (count < 0) return {Result::DeviceFailed, Where() + " does not tell its input ranges: " + Reason()};
  std::string ranges;
  for (int i = 0; i < count; ++i) {
    const comedi_range* range = library_->get_range(dev_.get(), subdevice, channel, static_cast<unsigned>(i));
    if (!range)
      return {Result::DeviceFailed, Where() + " does not tell its input range " + to_string(i) + ": " + Reason()};
    // Ranges in other units, such as milliamperes, could match by number alone; they are left out
    // of the list too.
    if (range->unit != UNIT_volt) continue;
    // The tolerance is a tenth of a microvolt: it absorbs rounding in the doubles, yet ends one
    // microvolt apart still differ.
    if (std::abs(range->min - wanted.Low()) < kRangeTolerance &&
        std::abs(range->max - wanted.High()) < kRangeTolerance) {
      *index = static_cast<unsigned>(i);
      return Outcome::Success({});
    }
    ranges += (ranges.empty() ? "" : ", ") + RangeText(range->min, range->max);
  }
  std::string message = Where() + " has no range of " + RangeText(wanted.Low(), wanted.High()) + " (gain code " +
                        to_string(setup.gainCode) + "): ";
  message += ranges.empty() ? "the board has no voltage ranges on channel " + to_string(channel)
                            : "the board's ranges on channel " + to_string(channel) + " are " + ranges;
  return {Result::BadGainCode, std::move(message)};
}

// Verdicts 3 and 4 mean the driver adjusted arguments in the command itself, so the changed
// command is tested again. Any other verdict is final and returned at once: 0 for accepted, 1, 2
// or 5 for refused, negative for an error. A 3 or 4 that comes back means the rounds ran out.
int ComediBoard::Settle(comedi_cmd& command) const {
  int verdict = 0;
  for (int round = 0; round < kSettleRounds; ++round) {
    verdict = library_->command_test(dev_.get(), &command);
    if (verdict != 3 && verdict != 4) return verdict;
  }
  return verdict;
}

Outcome ComediBoard::PrepareCommand(const TaskSetup& setup, ComediTask::Plan& plan) const {
  // Multiplied as long long, so a period too long for comedi's unsigned arguments is seen below
  // and refused, not wrapped. The limit is 4294967295 ns, so 5 s is already too long.
  const long long periodNs = static_cast<long long>(setup.periodTicks) * kNanosecondsPerTick;
  const std::string pace = to_string(setup.periodTicks) + " ticks (" + to_string(periodNs) + " ns)";
  if (periodNs > UINT_MAX)
    return {Result::BadTiming,
            Where() + " cannot pace at " + pace + ": comedi's timers count at most " + to_string(UINT_MAX) + " ns"};
  const auto period = static_cast<unsigned>(periodNs);

  // A reference into the plan: what the driver settles on is what the task will run.
  comedi_cmd& cmd = plan.command;
  cmd = comedi_cmd{};
  if (library_->get_cmd_generic_timed(dev_.get(), plan.subdevice, &cmd, 1, period) < 0)
    return {Result::NotSupported, Where() + " has no timed command for paced input: " + Reason()};
  // Points into this very plan, so chanspec must be packed before the test below, and the pointer
  // is good only as long as this plan object lives.
  cmd.chanlist = &plan.chanspec;
  cmd.chanlist_len = 1;
  cmd.scan_end_arg = 1;
  cmd.stop_src = TRIG_COUNT;
  // Counts scans, which equals samples because each scan holds one channel.
  cmd.stop_arg = static_cast<unsigned>(setup.samples);
  // Kept from before Settle, which rewrites cmd in place; the checks and messages below compare
  // the two.
  const comedi_cmd asked = cmd;

  const int verdict = Settle(cmd);
  if (verdict < 0) return {Result::DeviceFailed, Where() + " cannot check the paced task's command: " + Reason()};
  // These verdicts concern the trigger sources, which another period would not cure, so the
  // message shows both commands whole.
  if (verdict == 1 || verdict == 2)
    return {Result::BadTiming, Where() + "'s driver does not take the paced task's triggers (" + CommandText(asked) +
                                   "): it would take " + CommandText(cmd)};
  if (verdict == 5)
    return {Result::BadChannels, Where() + "'s driver does not take channel " + to_string(setup.channel) +
                                     " in range " + to_string(plan.rangeIndex) + " for a paced task"};
  if (verdict != 0)
    return {Result::BadTiming,
            Where() + "'s driver does not settle on a command for the paced task: it last offered " + CommandText(cmd)};

  // Whatever the driver changed would be a different task from the one
  // asked for: refuse it, saying what the driver would take instead.
  const std::optional<unsigned> accepted = PeriodNs(cmd);
  // An empty optional also differs from period, so a command with no timed pace enters here too.
  if (accepted != period) {
    if (!accepted)
      return {Result::BadTiming, Where() + " cannot pace at " + pace + ": its driver would run " + CommandText(cmd)};
    // Asks a copy for 1 ns, which the driver raises to its shortest period. If that is above the
    // wanted one, speed is the reason: 1000 ns wanted and 10000 ns offered gives "the fastest".
    // Otherwise the driver only rounded to its timer's steps, and the message names the nearest.
    comedi_cmd fastest = cmd;
    SetPeriodNs(fastest, 1);
    const std::optional<unsigned> limit = Settle(fastest) == 0 ? PeriodNs(fastest) : std::nullopt;
    if (limit && *limit > period)
      return {Result::BadTiming,
              Where() + " cannot pace at " + pace + ": the fastest its driver takes is " + NsText(*limit)};
    return {Result::BadTiming,
            Where() + " cannot pace at " + pace + ": the nearest its driver takes is " + NsText(*accepted)};
  }
  // A driver may accept the pace yet lower the count, and the task would then end short of its
  // samples.
  if (cmd.stop_src != TRIG_COUNT || cmd.stop_arg != asked.stop_arg)
    return {Result::BadTiming, Where() + " cannot take " + to_string(setup.samples) +
                                   " samples in one task: its driver would run " + CommandText(cmd)};
  if (cmd.start_src != TRIG_NOW || cmd.start_arg != 0 || cmd.scan_end_arg != 1 || cmd.chanlist_len != 1)
    return {Result::BadTiming,
            Where() + "'s driver would change the paced task from " + CommandText(asked) + " to " + CommandText(cmd)};
  return Outcome::Success({});
}

// Each missing piece gives nullopt and no error, so a board without a usable calibration still
// runs, on the nominal range.
std::optional<comedi_polynomial_t> ComediBoard::SoftCalibration(unsigned channel, unsigned range) const {
  // comedilib allocates this string with malloc and leaves it to the caller, hence std::free as
  // the deleter.
  std::unique_ptr<char, decltype(&std::free)> path(library_->get_default_calibration_path(dev_.get()), &std::free);
  // Most boards have never been calibrated: no file, nominal ranges.
  struct stat file;
  if (!path || ::stat(path.get(), &file) != 0) return std::nullopt;
  comedi_calibration_t* calibration = library_->parse_calibration_file(path.get());
  if (!calibration) return std::nullopt;
  comedi_polynomial_t polynomial{};
  const int found = library_->get_softcal_converter(static_cast<unsigned>(analogSubdevice_), channel, range,
                                                    COMEDI_TO_PHYSICAL, calibration, &polynomial);
  // The polynomial has been filled in by value, so the calibration can be released before the
  // result is looked at.
  library_->cleanup_calibration(calibration);
  if (found < 0) return std::nullopt;
  return polynomial;
}

// Fills the plan in the order its parts depend on each other: range index, then chanspec, then the
// command tested with it. *task is set only once Begin has succeeded; on a refusal it is left as
// it was.
Outcome ComediBoard::Start(com::Apartment& apartment, SHORT /*number*/, const TaskSetup& setup, TaskEvents& events,
                           std::unique_ptr<Task>* task) {
  ComediTask::Plan plan;
  plan.subdevice = static_cast<unsigned>(analogSubdevice_);
  const auto channel = static_cast<unsigned>(setup.channel);
  const int flags = library_->get_subdevice_flags(dev_.get(), plan.subdevice);
  if (flags < 0) return {Result::DeviceFailed, Where() + " does not tell what its analog input does: " + Reason()};
  if (!(flags & SDF_CMD_READ))
    return {Result::NotSupported, Where() + "'s analog input (subdevice " + to_string(plan.subdevice) +
                                      ") cannot run paced tasks: its driver has no input commands"};
  plan.longSamples = (flags & SDF_LSAMPL) != 0;

  if (Outcome found = FindRange(setup, &plan.rangeIndex); !found.Ok()) return found;
  const comedi_range* range = library_->get_range(dev_.get(), plan.subdevice, channel, plan.rangeIndex);
  plan.maxdata = library_->get_maxdata(dev_.get(), plan.subdevice, channel);
  // A maxdata of 0 leaves no scale for turning codes into volts, and is also what comedilib
  // returns on failure.
  if (!range || plan.maxdata == 0)
    return {Result::DeviceFailed,
            Where() + " does not tell the scale of channel " + to_string(channel) + ": " + Reason()};
  // Copied, because the pointer leads into memory that belongs to the open device.
  plan.range = *range;
  plan.chanspec = CR_PACK(channel, plan.rangeIndex, AREF_GROUND);

  if (Outcome prepared = PrepareCommand(setup, plan); !prepared.Ok()) return prepared;
  // A command's samples come through the device file from its read subdevice.
  if (library_->get_read_subdevice(dev_.get()) != analogSubdevice_ &&
      library_->set_read_subdevice(dev_.get(), plan.subdevice) < 0)
    return {Result::DeviceFailed,
            Where() + " cannot deliver the samples of subdevice " + to_string(plan.subdevice) + ": " + Reason()};
  plan.softcal = SoftCalibration(channel, plan.rangeIndex);
  const int bufferBytes = library_->get_buffer_size(dev_.get(), plan.subdevice);
  // 0 stands for a size the library could not tell; it does not stop the task.
  plan.bufferBytes = bufferBytes > 0 ? static_cast<unsigned>(bufferBytes) : 0;
  plan.deviceNumber = deviceNumber_;

  auto started = std::make_unique<ComediTask>(*library_, dev_.get(), Where(), apartment, setup, events, plan);
  if (Outcome begun = started->Begin(); !begun.Ok()) return begun;
  *task = std::move(started);
  return Outcome::Success({});
}

}  // namespace quorvane::sr
