// SPDX-License-Identifier: MIT
#pragma once
// The comedilib functions a comedi board calls, as a table of pointers.
// The library is loaded when a comedi device is first opened, not linked:
// the control's module is loaded by every program at start, and a program
// that only uses the simulated board must not pay for loading comedilib.
// The table is also where tests hand a board fake functions.

#include <comedilib.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

namespace quorvane::sr {

// Why path is not a comedi device file (not there, not a character device,
// not of comedi's major number), or nothing when it is one. comedilib opens
// a path read-write and waits while the open waits (a serial line without
// carrier, a hung network file system), so a path is checked first.
std::optional<std::string> ComediDeviceProblem(const char* path);

struct ComediLibrary {
  decltype(&comedi_open) open = nullptr;
  decltype(&comedi_close) close = nullptr;
  decltype(&comedi_errno) errnum = nullptr;
  decltype(&comedi_strerror) strerror = nullptr;
  decltype(&comedi_fileno) fileno = nullptr;
  decltype(&comedi_get_driver_name) get_driver_name = nullptr;
  decltype(&comedi_get_board_name) get_board_name = nullptr;
  decltype(&comedi_find_subdevice_by_type) find_subdevice_by_type = nullptr;
  decltype(&comedi_get_subdevice_flags) get_subdevice_flags = nullptr;
  decltype(&comedi_get_n_channels) get_n_channels = nullptr;
  decltype(&comedi_get_maxdata) get_maxdata = nullptr;
  decltype(&comedi_get_n_ranges) get_n_ranges = nullptr;
  decltype(&comedi_get_range) get_range = nullptr;
  decltype(&comedi_dio_config) dio_config = nullptr;
  decltype(&comedi_dio_bitfield2) dio_bitfield2 = nullptr;
  decltype(&comedi_get_buffer_size) get_buffer_size = nullptr;
  decltype(&comedi_get_read_subdevice) get_read_subdevice = nullptr;
  decltype(&comedi_set_read_subdevice) set_read_subdevice = nullptr;
  decltype(&comedi_get_cmd_generic_timed) get_cmd_generic_timed = nullptr;
  decltype(&comedi_command_test) command_test = nullptr;
  decltype(&comedi_command) command = nullptr;
  decltype(&comedi_cancel) cancel = nullptr;
  decltype(&comedi_to_phys) to_phys = nullptr;
  decltype(&comedi_get_default_calibration_path) get_default_calibration_path = nullptr;
  decltype(&comedi_parse_calibration_file) parse_calibration_file = nullptr;
  decltype(&comedi_cleanup_calibration) cleanup_calibration = nullptr;
  decltype(&comedi_get_softcal_converter) get_softcal_converter = nullptr;
  decltype(&comedi_to_physical) to_physical = nullptr;
  // Not comedilib's: the read of the device file that a task's samples come
  // through, so that a test can feed a task its data and its errors, and the
  // check of a path before comedilib opens it.
  decltype(&::read) read = ::read;
  decltype(&ComediDeviceProblem) device_problem = ComediDeviceProblem;
};

// Closes a device through the table that opened it. Nothing is left to tell
// about a device that is being let go: a failed close goes unsaid.
struct ComediClose {
  const ComediLibrary* library = nullptr;
  void operator()(comedi_t* dev) const noexcept { (void)library->close(dev); }
};
// The owner of an open device, as the COM values have theirs: it closes the
// device when it goes or takes another, and moves but never copies.
using unique_comedi = std::unique_ptr<comedi_t, ComediClose>;

// comedilib as the process loaded it, or why it could not be loaded.
struct ComediLoad {
  const ComediLibrary* library = nullptr;
  std::string error;  // "comedilib (libcomedi.so.0) cannot be loaded: ..."
};

// Loads libcomedi.so.0 at the first call, from any thread; every later call
// answers the same, a failure included.
const ComediLoad& LoadComediLibrary();

}  // namespace quorvane::sr
