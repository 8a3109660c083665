#include "boards/comedi/ComediLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorvane::sr {
namespace {

constexpr const char* kLibraryFile = "libcomedi.so.0";

std::string LoadError(const char* detail) {
  return std::string("comedilib (") + kLibraryFile + ") cannot be loaded: " + (detail ? detail : "unknown reason");
}

class LoadedLibrary {
 public:
  LoadedLibrary() {
    handle_ = ::dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
      load_.error = LoadError(::dlerror());
      return;
    }
    if (!Bind()) {
      ::dlclose(handle_);
      handle_ = nullptr;
      return;
    }
    load_.library = &table_;
  }
  ~LoadedLibrary() {
    if (handle_) ::dlclose(handle_);
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  const ComediLoad& load() const noexcept { return load_; }

 private:
  template <typename F>
  bool Symbol(F& slot, const char* name, const char* version = nullptr) {
    ::dlerror();
    void* address = version ? ::dlvsym(handle_, name, version) : ::dlsym(handle_, name);
    if (!address) {
      const char* why = ::dlerror();
      load_.error = LoadError(why ? why : (std::string(name) + " is missing").c_str());
      return false;
    }
    slot = reinterpret_cast<F>(address);
    return true;
  }

  bool Bind() {
    ComediLibrary& t = table_;
    return Symbol(t.open, "comedi_open") && Symbol(t.close, "comedi_close") && Symbol(t.errnum, "comedi_errno") &&
           Symbol(t.strerror, "comedi_strerror") && Symbol(t.fileno, "comedi_fileno") &&
           Symbol(t.get_driver_name, "comedi_get_driver_name") && Symbol(t.get_board_name, "comedi_get_board_name") &&
           Symbol(t.find_subdevice_by_type, "comedi_find_subdevice_by_type") &&
           Symbol(t.get_subdevice_flags, "comedi_get_subdevice_flags") &&
           Symbol(t.get_n_channels, "comedi_get_n_channels") && Symbol(t.get_maxdata, "comedi_get_maxdata") &&
           Symbol(t.get_n_ranges, "comedi_get_n_ranges") && Symbol(t.get_range, "comedi_get_range") &&
           Symbol(t.dio_config, "comedi_dio_config") && Symbol(t.dio_bitfield2, "comedi_dio_bitfield2") &&
           Symbol(t.get_buffer_size, "comedi_get_buffer_size") &&
           Symbol(t.get_read_subdevice, "comedi_get_read_subdevice") &&
           Symbol(t.set_read_subdevice, "comedi_set_read_subdevice") &&
           // The library keeps an older entry of this name without the
           // channel count; the header's is the one of version 0.9.0.
           Symbol(t.get_cmd_generic_timed, "comedi_get_cmd_generic_timed", "v0.9.0") &&
           Symbol(t.command_test, "comedi_command_test") && Symbol(t.command, "comedi_command") &&
           Symbol(t.cancel, "comedi_cancel") && Symbol(t.to_phys, "comedi_to_phys") &&
           Symbol(t.get_default_calibration_path, "comedi_get_default_calibration_path") &&
           Symbol(t.parse_calibration_file, "comedi_parse_calibration_file") &&
           Symbol(t.cleanup_calibration, "comedi_cleanup_calibration") &&
           Symbol(t.get_softcal_converter, "comedi_get_softcal_converter") &&
           Symbol(t.to_physical, "comedi_to_physical");
  }

  void* handle_ = nullptr;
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
    if (line.back() == ':') {
      character = line == "Character devices:";
      continue;
    }
    std::istringstream fields(line);
    unsigned major = 0;
    std::string name;
    if (character && fields >> major >> name && name == "comedi") return major;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ComediDeviceProblem(const char* path) {
  struct stat file {};
  if (::stat(path, &file) != 0) return std::string("cannot be opened: ") + std::strerror(errno);
  if (!S_ISCHR(file.st_mode)) return std::string("is not a comedi device: it is not a character device");
  const std::optional<unsigned> comedi = ComediMajor();
  if (!comedi) return std::string("cannot be used: the kernel has no comedi driver (/proc/devices lists none)");
  if (major(file.st_rdev) != *comedi)
    return "is not a comedi device: its major number is " + std::to_string(major(file.st_rdev)) + ", comedi's is " +
           std::to_string(*comedi);
  return std::nullopt;
}

const ComediLoad& LoadComediLibrary() {
  static const LoadedLibrary library;
  return library.load();
}

}  // namespace quorvane::sr
