// SPDX-License-Identifier: MIT
#include "bench/plain/ComediCommand.h"

#include <fcntl.h>

namespace bench::plain {

// comedi_errno holds the latest failure, so this is to be called before any further comedilib
// call, comedi_close included.
std::string ComediFailure(const char* what) { return std::string(what) + ": " + comedi_strerror(comedi_errno()); }

namespace {

// Returns an empty string once the command runs, else what failed. The device stays open in both
// cases; OpenAndStart closes it on failure.
std::string StartCommand(comedi_t* dev, const PlainTask& task, ComediCommand& c) {
  const int subdevice = comedi_find_subdevice_by_type(dev, COMEDI_SUBD_AI, 0);
  const int range = subdevice < 0 ? -1 : comedi_find_range(dev, subdevice, 0, UNIT_volt, -10, 10);
  const int flags = subdevice < 0 ? -1 : comedi_get_subdevice_flags(dev, subdevice);
  if (range < 0 || flags < 0) return ComediFailure("no analog input of -10 to 10 V");
  c.subdevice = static_cast<unsigned>(subdevice);
  c.range = static_cast<unsigned>(range);
  c.sampleBytes = (flags & SDF_LSAMPL) ? sizeof(lsampl_t) : sizeof(sampl_t);
  c.chanlist[0] = CR_PACK(0, c.range, AREF_GROUND);
  // Fills in the command, so the fields set by hand below must come after it.
  if (comedi_get_cmd_generic_timed(dev, c.subdevice, &c.cmd, 1, task.periodNs) < 0)
    return ComediFailure("comedi_get_cmd_generic_timed");
  // Points into c itself, so c must neither move nor go away while the command is in use.
  c.cmd.chanlist = c.chanlist;
  c.cmd.chanlist_len = 1;
  c.cmd.scan_end_arg = 1;
  // The stop count is in scans; a scan is one channel here, so it equals the number of samples.
  c.cmd.stop_src = TRIG_COUNT;
  c.cmd.stop_arg = task.samples;
  // Twice, as the demos do: the first test may adjust an argument.
  comedi_command_test(dev, &c.cmd);
  if (comedi_command_test(dev, &c.cmd) != 0) return "the driver does not take the command";
  if (comedi_set_read_subdevice(dev, c.subdevice) < 0) return ComediFailure("comedi_set_read_subdevice");
  if (comedi_command(dev, &c.cmd) < 0) return ComediFailure("comedi_command");
  return {};
}

}  // namespace

// Null means failure, with the reason in failed and no device left open; otherwise the caller owns
// the device until StopAndClose.
comedi_t* OpenAndStart(const PlainTask& task, bool nonBlocking, ComediCommand& command, std::string* failed) {
  comedi_t* dev = comedi_open(task.device.c_str());
  if (!dev) {
    *failed = ComediFailure("comedi_open");
    return nullptr;
  }
  // As demo/select.c does, right after the open.
  if (nonBlocking) fcntl(comedi_fileno(dev), F_SETFL, O_NONBLOCK);
  *failed = StartCommand(dev, task, command);
  if (failed->empty()) return dev;
  comedi_close(dev);
  return nullptr;
}

void StopAndClose(comedi_t* dev, const ComediCommand& c, const std::vector<unsigned char>& raw, std::size_t bytes,
                  PlainTask& task, Stamps& stamps) {
  // Called ahead of the cancel and the conversion to volts, so that neither delays it.
  stamps.Delivered();
  comedi_cancel(dev, c.subdevice);
  comedi_range* range = comedi_get_range(dev, c.subdevice, 0, c.range);
  const lsampl_t maxdata = comedi_get_maxdata(dev, c.subdevice, 0);
  // A trailing part of a sample is dropped: 7 bytes of 2-byte samples give 3 values.
  task.volts.resize(bytes / c.sampleBytes);
  for (std::size_t k = 0; k < task.volts.size(); ++k) {
    const lsampl_t value = c.sampleBytes == sizeof(lsampl_t) ? reinterpret_cast<const lsampl_t*>(raw.data())[k]
                                                             : reinterpret_cast<const sampl_t*>(raw.data())[k];
    task.volts[k] = comedi_to_phys(value, range, maxdata);
  }
  // Closed only now, as range belongs to the open device.
  comedi_close(dev);
}

}  // namespace bench::plain
