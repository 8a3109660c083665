// SPDX-License-Identifier: MIT
#include "boards/comedi/ComediLibrary.h"

#include "boards/support/SharedLibrary.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorvane::sr {
namespace {

// comedilib, loaded and bound once for the process.
class LoadedLibrary {
 public:
  // Loading happens in library_'s construction and binding in this body, so the object is
  // complete, either way, before load() can be called. load_.library stays null unless every name
  // was bound; a caller tells failure by that null pointer and finds the reason in load_.error.
  LoadedLibrary() : library_("comedilib", "libcomedi.so.0") {
    if (Bind())
      load_.library = &table_;
    else {
      // The error is copied out before Drop, so the message does not depend on what Drop leaves in
      // library_.
      load_.error = library_.Error();
      library_.Drop();
    }
  }

  const ComediLoad& load() const noexcept { return load_; }

 private:
  // The chain stops at the first name that cannot be bound, leaving the pointers after it null.
  // Such a half-filled table is not handed out, because load_.library is set only on true.
  bool Bind() {
    ComediLibrary& t = table_;
    SharedLibrary& l = library_;
    return l.Bind(t.open, "comedi_open") && l.Bind(t.close, "comedi_close") && l.Bind(t.errnum, "comedi_errno") &&
           l.Bind(t.strerror, "comedi_strerror") && l.Bind(t.fileno, "comedi_fileno") &&
           l.Bind(t.get_driver_name, "comedi_get_driver_name") && l.Bind(t.get_board_name, "comedi_get_board_name") &&
           l.Bind(t.find_subdevice_by_type, "comedi_find_subdevice_by_type") &&
           l.Bind(t.get_subdevice_flags, "comedi_get_subdevice_flags") &&
           l.Bind(t.get_n_channels, "comedi_get_n_channels") && l.Bind(t.get_maxdata, "comedi_get_maxdata") &&
           l.Bind(t.get_n_ranges, "comedi_get_n_ranges") && l.Bind(t.get_range, "comedi_get_range") &&
           l.Bind(t.dio_config, "comedi_dio_config") && l.Bind(t.dio_bitfield2, "comedi_dio_bitfield2") &&
           l.Bind(t.get_buffer_size, "comedi_get_buffer_size") &&
           l.Bind(t.get_read_subdevice, "comedi_get_read_subdevice") &&
           l.Bind(t.set_read_subdevice, "comedi_set_read_subdevice") &&
           // The library keeps an older entry of this name without the
           // channel count; the header's is the one of version 0.9.0.
           l.Bind(t.get_cmd_generic_timed, "comedi_get_cmd_generic_timed", "v0.9.0") &&
           l.Bind(t.command_test, "comedi_command_test") && l.Bind(t.command, "comedi_command") &&
           l.Bind(t.cancel, "comedi_cancel") && l.Bind(t.to_phys, "comedi_to_phys") &&
           l.Bind(t.get_default_calibration_path, "comedi_get_default_calibration_path") &&
           l.Bind(t.parse_calibration_file, "comedi_parse_calibration_file") &&
           l.Bind(t.cleanup_calibration, "comedi_cleanup_calibration") &&
           l.Bind(t.get_softcal_converter, "comedi_get_softcal_converter") &&
           l.Bind(t.to_physical, "comedi_to_physical");
  }

  SharedLibrary library_;
  // load_.library points at this member, so the object must stay where it was built; its one
  // instance is the static in LoadComediLibrary.
  ComediLibrary table_;
  ComediLoad load_;
};

// The major number the kernel gave comedi's character devices, from the
// "Character devices:" part of /proc/devices; nothing without comedi.
std::optional<unsigned> ComediMajor() {
  std::ifstream devices("/proc/devices");
  std::string line;
  bool character = false;
  while (std::getline(devices, line)) {
    if (line.empty()) continue;
    // A heading is known by its closing colon. "Block devices:" turns character off again, so a
    // block driver's number is not taken for comedi's.
    if (line.back() == ':') {
      character = line == "Character devices:";
      continue;
    }
    std::istringstream fields(line);
    unsigned major = 0;
    std::string name;
    // A line "98 comedi" gives major 98 and the name "comedi". The name must match whole, so a
    // driver whose name merely begins that way is passed over.
    if (character && fields >> major >> name && name == "comedi") return major;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ComediDeviceProblem(const char* path) {
  struct stat file {};
  // stat looks at the file without opening it, so a serial line without carrier does not hold it
  // up. It follows symbolic links: a link to a comedi device file passes.
  if (::stat(path, &file) != 0) return std::string("cannot be opened: ") + std::strerror(errno);
  if (!S_ISCHR(file.st_mode)) return std::string("is not a comedi device: it is not a character device");
  // /proc/devices is read anew at each call, so a comedi driver loaded after a refusal is found at
  // the next try.
  const std::optional<unsigned> comedi = ComediMajor();
  if (!comedi) return std::string("cannot be used: the kernel has no comedi driver (/proc/devices lists none)");
  if (major(file.st_rdev) != *comedi)
    return "is not a comedi device: its major number is " + std::to_string(major(file.st_rdev)) + ", comedi's is " +
           std::to_string(*comedi);
  return std::nullopt;
}

const ComediLoad& LoadComediLibrary() {
  // The language runs a local static's constructor once and makes other threads wait for it, so no
  // caller sees a table that is still being filled.
  static const LoadedLibrary library;
  return library.load();
}

}  // namespace quorvane::sr
