// SPDX-License-Identifier: MIT
#pragma once
// Which board each device number is, and the control's other settings, as
// the user gives them: in the environment, or in a settings file of the
// user's own that a program started from the desktop menu reads too. The
// environment wins, setting by setting.
//
//   QUORVANE_SR_DEVICES   devices = 0,1=/dev/comedi0
//   QUORVANE_SR_DI        di = 0xA5
//   QUORVANE_SR_TRACE     trace = /home/me/trace.jsonl
//
// A device entry is a number 0-32767, the simulated board; N=FILE, the
// comedi device whose file is FILE (an absolute path); or N=iio:NAME, the IIO
// device named NAME on this machine, N=iio:NAME@ip:HOST the one that iiod
// serves on HOST. A bad entry never installs a device: it is kept as a
// problem, and a request for the device it names, or for one that is not
// installed, says what is wrong with it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Types.h"

namespace quorvane::sr {

struct DeviceEntry {
  enum class Kind { Simulated, Comedi, Iio };

  Kind kind = Kind::Simulated;
  // Comedi: the device file.
  std::string file;
  // IIO: the device's name, and the context that holds it: empty for this
  // machine's, or a libiio URI ("ip:192.168.2.1").
  std::string iioDevice;
  std::string iioContext;

  bool Simulated() const noexcept { return kind == Kind::Simulated; }
  // How the trace names the board: "simulated", "/dev/comedi0", "iio:board0",
  // "iio:board0@ip:192.168.2.1".
  std::string Text() const;
  friend bool operator==(const DeviceEntry&, const DeviceEntry&) = default;
};

class DeviceTable {
 public:
  // The table when nothing is set: device 0 is the simulated board.
  DeviceTable();
  // source names where text came from, for the problems' texts.
  static DeviceTable Parse(std::string_view text, std::string_view source);

  const DeviceEntry* Find(SHORT device) const noexcept;
  const std::map<SHORT, DeviceEntry>& Entries() const noexcept { return entries_; }

  // Why device is not installed, when an entry for it was bad or when bad
  // entries name no device at all; nothing when no entry concerns it.
  std::optional<std::string> Problem(SHORT device) const;
  // Every problem, for the trace.
  std::vector<std::string> Problems() const;

 private:
  std::map<SHORT, DeviceEntry> entries_;
  std::map<SHORT, std::string> deviceProblems_;
  std::vector<std::string> strayEntries_;  // quoted, as given
  std::string source_;
};

struct Settings {
  static constexpr BYTE kDefaultDigitalInput = 0xA5;
  // How many problems a request's message and the trace list; the rest are
  // counted ("and 32,765 more"), so a settings file of junk lines cannot
  // make every failing request's message and trace line as long as itself.
  static constexpr std::size_t kShownProblems = 3;

  DeviceTable devices;
  BYTE digitalInput = kDefaultDigitalInput;
  std::string tracePath;  // empty: no trace
  // The settings file that was read, if any.
  std::string file;
  // What could not be read in the file, or of it.
  std::vector<std::string> fileProblems;

  // The environment over the settings file.
  static Settings Read();
  // The settings that text, the content of the settings file file, gives,
  // without the environment. A UTF-8 byte-order mark is skipped; a
  // setting given twice is a problem, and its last line counts.
  static Settings Parse(std::string_view text, const std::string& file);
  // $XDG_CONFIG_HOME/quorvane/service-request.conf, ~/.config/... without it;
  // empty when neither is set to an absolute path.
  static std::string FilePath();
  // 0-255, decimal or 0x-hex; anything else gives nothing.
  static std::optional<BYTE> ParseDigitalInput(std::string_view text);

  // The message of a request for a device that is not installed: why, when
  // an entry concerns it, then the problems of the file, the first
  // kShownProblems in all and how many more there are.
  std::string NotInstalled(SHORT device) const;
  // The problems of the table and the file, for the trace: the first
  // kShownProblems and then "and N more".
  std::vector<std::string> Problems() const;
};

}  // namespace quorvane::sr
