// SPDX-License-Identifier: MIT
#include "srcontrol/Request.h"

#include "platform/com/Bstr.h"

namespace quorvane::sr {
namespace {

using std::to_string;

// Turns the control's properties into a Request, decides what kind of request it is, and checks it
// against what the board supports. Each check answers nullopt when all is well, or else an Outcome
// for the first problem found, so the order of the tests decides which message a program sees. The
// general checks on driver and device come before those for a digital read or a paced task.
// PacedSetup then picks out the values a task is started with. Nothing here opens a board or
// changes a property.
std::string SubsystemName(LONG subsystem) {
  switch (subsystem) {
    case code::SubsystemBoard: return "the board (subsystem 0)";
    case code::SubsystemAnalogInput: return "analog input (subsystem 1)";
    case code::SubsystemDigitalInput: return "digital input (subsystem 3)";
    default: return "subsystem " + to_string(subsystem);
  }
}

// Decides whether a stop is accepted and which message Unsupported gives. A new subsystem has to
// be added here as well as to SubsystemName.
bool KnownSubsystem(LONG subsystem) {
  return subsystem == code::SubsystemBoard || subsystem == code::SubsystemAnalogInput ||
         subsystem == code::SubsystemDigitalInput;
}

Outcome Fail(Result result, std::string message) { return {result, std::move(message)}; }

// The name of a setting and the one value this board supports for it.
struct Expected {
  const char* what;
  LONG actual;
  LONG supported;
};

// Reports the first mismatch in list order. If both the rate mode and the rate gate are wrong,
// only the mode is named, as it comes earlier in the list.
std::optional<Outcome> FirstUnsupported(Result result, std::initializer_list<Expected> settings) {
  for (const Expected& s : settings)
    if (s.actual != s.supported)
      return Fail(result, std::string(s.what) + " " + to_string(s.actual) + " is not supported: this board takes " +
                              to_string(s.supported));
  return std::nullopt;
}

}  // namespace

// Judges nothing: a property never set arrives as 0 or as an empty text, and it is left to GetKind
// and the checks to accept or refuse that.
Request Request::From(const PropertyValues& p) {
  Request r;
  r.driver = p.Text(dispid::Req_DLL_name);
  r.device = static_cast<SHORT>(p.Integer(dispid::Req_device));
  r.op = p.Integer(dispid::Req_op);
  r.subsystem = p.Integer(dispid::Req_subsystem);
  r.mode = p.Integer(dispid::Req_mode);
  r.timingType = p.Integer(dispid::Evt_Tim_type);
  r.rateChannel = static_cast<SHORT>(p.Integer(dispid::Evt_Tim_rateChannel));
  r.rateMode = p.Integer(dispid::Evt_Tim_rateMode);
  r.rateClock = p.Integer(dispid::Evt_Tim_rateClock);
  r.ratePeriod = p.Integer(dispid::Evt_Tim_ratePeriod);
  r.rateGate = p.Integer(dispid::Evt_Tim_rateGate);
  r.startType = p.Integer(dispid::Evt_Str_type);
  r.stopType = p.Integer(dispid::Evt_Stp_type);
  r.channels = static_cast<SHORT>(p.Integer(dispid::Sel_chan_N));
  r.firstChannel = static_cast<SHORT>(p.Integer(dispid::Sel_chan_start));
  r.gainCode = static_cast<SHORT>(p.Integer(dispid::Sel_chan_startGainCode));
  r.buffers = static_cast<SHORT>(p.Integer(dispid::Sel_buf_N));
  r.samples = p.Integer(dispid::Sel_buf_samples);
  r.notify = p.Integer(dispid::Sel_buf_notify);
  r.format = p.Integer(dispid::Sel_chan_format);
  return r;
}

Request::Kind Request::GetKind() const noexcept {
  switch (op) {
    // The mode plays no part in a stop, so a program may leave it as it was for the start.
    case code::OpStop: return KnownSubsystem(subsystem) ? Kind::Stop : Kind::Unsupported;
    case code::OpInitialise:
      // Subsystem and mode must both match. Any other pair becomes Unsupported, and that method
      // works out the wording.
      return subsystem == code::SubsystemBoard && mode == code::ModeNone ? Kind::Initialise : Kind::Unsupported;
    case code::OpStart:
      if (subsystem == code::SubsystemDigitalInput && mode == code::ModeSingleValue) return Kind::DigitalRead;
      if (subsystem == code::SubsystemAnalogInput && mode == code::ModePaced) return Kind::PacedStart;
      return Kind::Unsupported;
    default: return Kind::Unsupported;
  }
}

std::optional<Outcome> Request::CheckDriver() const {
  // An empty name has its own outcome, apart from a wrong one. The comparison below is exact, so
  // unlike member names the driver's name must match in case.
  if (driver.empty()) return DriverNotLoaded();
  if (driver != kDriverName)
    return Fail(Result::UnknownDriver, "Unknown driver \"" + com::ToUtf8(driver) + "\": the only driver is \"" +
                                           com::ToUtf8(kDriverName) + "\"");
  return std::nullopt;
}

std::optional<Outcome> Request::CheckDevice(const Settings& settings) const {
  // Negative numbers are told apart from missing devices: -1 is invalid, while a positive number
  // without an entry is not installed.
  if (device < 0) return Fail(Result::InvalidDevice, "Device " + to_string(device) + " is not a valid device number");
  // Passing here is what lets OpenBoard use the entry without testing it again.
  if (settings.devices.Find(device)) return std::nullopt;
  return Fail(Result::DeviceNotInstalled, settings.NotInstalled(device));
}

// Needs nothing from the board, so ReadDigital calls it before opening one, and a bad request
// leaves no board open.
std::optional<Outcome> Request::CheckDigitalRead() const {
  if (firstChannel < 0 || firstChannel >= kDigitalPorts)
    return Fail(Result::BadChannels,
                "DI port " + to_string(firstChannel) + " does not exist: the board has port 0 only");
  if (channels != 1) return Fail(Result::BadChannels, "A digital read takes one port, not " + to_string(channels));
  if (buffers != 0) return Fail(Result::BadBuffer, "A digital read takes no buffer, not " + to_string(buffers));
  if (timingType != code::TimingNone || startType != code::StartNone || stopType != code::StopNone)
    return Fail(Result::BadTiming, "A digital read takes no timing, start or stop event (all 0)");
  return FirstUnsupported(Result::NotSupported, {{"Sample format", format, code::FormatRaw}});
}

// The limits come from the board itself, so StartTask has to open it first, and the board stays
// open when the request is refused.
std::optional<Outcome> Request::CheckPacedTask(const BoardLimits& board) const {
  if (timingType != code::TimingRateClock)
    return Fail(Result::BadTiming,
                "Timing type " + to_string(timingType) + " is not supported: paced input runs on the rate clock (8)");
  if (rateChannel != kClockChannel)
    return Fail(Result::BadTiming,
                "Clock channel " + to_string(rateChannel) + " is unknown: the board's clock is channel 253");
  // These settings have a single supported value each, so they share one test and one form of
  // message.
  if (auto f = FirstUnsupported(Result::BadTiming, {{"Rate mode", rateMode, code::RateModePeriodic},
                                                    {"Rate clock", rateClock, code::RateClockInternal},
                                                    {"Rate gate", rateGate, code::RateGateNone},
                                                    {"Start event", startType, code::StartSoftware},
                                                    {"Stop event", stopType, code::StopBuffersFull}}))
    return f;
  // The minimum itself is allowed: with a limit of 100 ticks, 99 is refused and 100 passes.
  if (ratePeriod < board.minPeriodTicks)
    return Fail(Result::BadTiming, "A period of " + to_string(ratePeriod) +
                                       " ticks is too short: the board needs at least " +
                                       to_string(board.minPeriodTicks));

  // Two messages below use this text. With 16 channels it reads 0 to 15.
  const std::string channelRange = "the board has analog input channels 0 to " + to_string(board.analogChannels - 1);
  if (firstChannel < 0 || firstChannel >= board.analogChannels)
    return Fail(Result::BadChannels, "Channel " + to_string(firstChannel) + " does not exist: " + channelRange);
  // Must come before the sum below, or a count of 0 would pass the range test and a message could
  // name a range that ends before it starts.
  if (channels < 1) return Fail(Result::BadChannels, "At least one channel must be selected");
  // SHORT operands are added as int, so the sum cannot overflow. With 16 channels, a start at 14
  // and a count of 3 give 17, which is refused as channels 14 to 16.
  if (firstChannel + channels > board.analogChannels)
    return Fail(Result::BadChannels, "Channels " + to_string(firstChannel) + " to " +
                                         to_string(firstChannel + channels - 1) + " do not exist: " + channelRange);
  // Comes after the range test, so a scan over channels that do not exist is reported as that
  // first.
  if (channels > 1) return Fail(Result::BadChannels, "Scans of more than one channel are not supported");
  if (!InputRange::OfCode(gainCode))
    return Fail(Result::BadGainCode, "Gain code " + to_string(gainCode) + " is unknown: the codes are 0 to 7");

  // Zero and negative counts share this message; only a count above 1 is told that it is too many.
  if (buffers < 1) return Fail(Result::BadBuffer, "A paced task needs a buffer");
  if (buffers > 1) return Fail(Result::BadBuffer, "A paced task takes one buffer, not " + to_string(buffers));
  if (samples < 1) return Fail(Result::BadBuffer, "A buffer of " + to_string(samples) + " samples is not possible");
  // Exactly kMaxSamples samples are still accepted.
  if (samples > kMaxSamples)
    return Fail(Result::BadBuffer,
                "A buffer of " + to_string(samples) + " samples is too long: at most " + to_string(kMaxSamples));
  return FirstUnsupported(Result::NotSupported, {{"Buffer notification", notify, code::NotifyEachBuffer},
                                                 {"Sample format", format, code::FormatRaw}});
}

// Explains a refusal from the general to the particular: an unknown operation first, then an
// unknown subsystem, and last a combination that is not offered. It does not test whether the
// request really is unsupported, so call it only after GetKind has said so.
Outcome Request::Unsupported() const {
  if (op != code::OpStart && op != code::OpStop && op != code::OpInitialise)
    return Fail(Result::NotSupported, "Operation " + to_string(op) + " is not supported");
  if (!KnownSubsystem(subsystem))
    return Fail(Result::NotSupported, "Subsystem " + to_string(subsystem) + " is not supported");
  // Analog input with mode 0, for example, ends in "not analog input (subsystem 1) in mode 0".
  if (op == code::OpInitialise)
    return Fail(Result::NotSupported, "Initialisation (operation 4) takes subsystem 0 and mode 0, not " +
                                          SubsystemName(subsystem) + " in mode " + to_string(mode));
  // From GetKind, what is left here is a start whose subsystem and mode do not go together, since
  // a stop on a known subsystem is accepted.
  return Fail(Result::NotSupported, "Operation " + to_string(op) + " in mode " + to_string(mode) + " on " +
                                        SubsystemName(subsystem) + " is not supported");
}

// Call it after CheckPacedTask, which has made sure of one channel and one buffer; that is why
// neither count is passed on. The values are matched to TaskSetup's fields by position, so their
// order must follow its declaration.
TaskSetup Request::PacedSetup() const noexcept {
  return TaskSetup{device, firstChannel, gainCode, ratePeriod, samples};
}

}  // namespace quorvane::sr
