// SPDX-License-Identifier: MIT
#include "boards/interface/DeviceTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boards/interface/ReadableText.h"
#include "platform/com/UniqueFd.h"

namespace quorvane::sr {
namespace {

using std::to_string;

// A settings file is a few lines; anything longer is not one.
constexpr std::size_t kMaxSettingsFile = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

template <class Int>
std::optional<Int> ParseWhole(std::string_view text, int base) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// Part of an entry as given, readable whatever its bytes, and cut short
// where it is long: a request's message must fit a status line's tooltip
// and a log line however long the entry.
std::string Shown(std::string_view text) {
  constexpr std::size_t kLongest = 60;
  if (text.size() <= kLongest) return ReadableUtf8(text);
  // Cut before a UTF-8 sequence, not inside one.
  std::size_t cut = kLongest;
  while (cut > kLongest - 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string shown = ReadableUtf8(text.substr(0, cut));
  shown += "...";
  return shown;
}

// An entry as given, in quotes, as Shown writes it.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted += Shown(text);
  quoted += '"';
  return quoted;
}

constexpr std::string_view kIioPrefix = "iio:";
constexpr std::string_view kNetworkPrefix = "ip:";

// What an entry's text after '=' names, or why it names no board.
std::string ParseBoard(std::string_view entry, std::string_view board, SHORT device, DeviceEntry* parsed) {
  const std::string number = to_string(device);
  if (board.starts_with(kIioPrefix)) {
    board.remove_prefix(kIioPrefix.size());
    const std::size_t at = board.find('@');
    parsed->kind = DeviceEntry::Kind::Iio;
    parsed->iioDevice = board.substr(0, at);
    if (parsed->iioDevice.empty())
      return "the entry " + Quoted(entry) + " names no IIO device: write " + number + "=iio:NAME with the name " +
             "that iio_info lists";
    if (at == std::string_view::npos) return {};
    parsed->iioContext = board.substr(at + 1);
    // Only the network is offered: libiio's other contexts (USB, serial
    // lines, XML files) would be reached by a path nobody tested here, and
    // an empty host would search the network for any iiod.
    const std::string_view context = parsed->iioContext;
    if (!context.starts_with(kNetworkPrefix) || context.size() == kNetworkPrefix.size())
      return "the entry " + Quoted(entry) + " names no machine: write " + number + "=iio:" + Shown(parsed->iioDevice) +
             "@ip:HOST for the device that iiod serves on HOST";
    return {};
  }
  parsed->kind = DeviceEntry::Kind::Comedi;
  parsed->file = board;
  if (parsed->file.empty() || parsed->file.front() != '/')
    return "the entry " + Quoted(entry) + " names no board: write " + number + "=/dev/comedi0, say, for a " +
           "comedi device, or " + number + "=iio:NAME for an IIO device";
  return {};
}

// A text made by snprintf, whose format stays whole in the binary. Short
// texts appended to a std::string the compiler copies in pieces of 4, 8 or
// 16 bytes, and the Debian package's check then reads the pieces ("is not
// installe", "mor") as misspelt words.
template <class... Args>
std::string Format(const char* format, Args... args) {
  char text[128];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// "and 32,765 more", for the problems that are not listed.
std::string More(std::size_t count) {
  std::string digits = to_string(count);
  for (std::size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, 1, ',');
  return Format("and %s more", digits.c_str());
}

// The whole of a regular file, or nothing: nothing and no problem when it
// does not exist, nothing and the reason for anything else. Opened without
// blocking, so that a FIFO in its place cannot hold the program.
std::optional<std::string> ReadSmallFile(const std::string& path, std::string* problem) {
  const com::unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    if (errno != ENOENT) *problem = ReadableUtf8(path) + " cannot be read: " + std::strerror(errno);
    return std::nullopt;
  }
  std::optional<std::string> text;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *problem = ReadableUtf8(path) + " is not a regular file";
  } else if (static_cast<std::size_t>(st.st_size) > kMaxSettingsFile) {
    *problem = ReadableUtf8(path) + " is too long for a settings file";
  } else {
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < content.size()) {
      const ssize_t n = ::read(fd.get(), content.data() + got, content.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *problem = ReadableUtf8(path) + " cannot be read: " + std::strerror(errno);
        break;
      }
      if (n == 0) break;  // it shrank while read
      got += static_cast<std::size_t>(n);
    }
    content.resize(got);
    if (problem->empty()) text = std::move(content);
  }
  return text;
}

}  // namespace

std::string DeviceEntry::Text() const {
  switch (kind) {
    case Kind::Simulated: return "simulated";
    case Kind::Comedi: return file;
    case Kind::Iio: return std::string(kIioPrefix) + iioDevice + (iioContext.empty() ? "" : "@" + iioContext);
  }
  return {};
}

DeviceTable::DeviceTable() { entries_.emplace(0, DeviceEntry{}); }

DeviceTable DeviceTable::Parse(std::string_view text, std::string_view source) {
  DeviceTable table;
  table.entries_.clear();
  table.source_ = source;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view entry = Trim(text.substr(0, comma));
    const std::size_t equals = entry.find('=');
    const std::string_view number = Trim(entry.substr(0, equals));
    const auto device = ParseWhole<SHORT>(number, 10);
    if (!entry.empty()) {
      if (!device || *device < 0) {
        table.strayEntries_.push_back(Quoted(entry));
      } else {
        DeviceEntry parsed;
        std::string problem;
        if (equals != std::string_view::npos)
          problem = ParseBoard(entry, Trim(entry.substr(equals + 1)), *device, &parsed);
        const auto known = table.entries_.find(*device);
        if (problem.empty() && known != table.entries_.end() && !(known->second == parsed))
          problem = "it is given twice, as different boards";
        if (!problem.empty()) {
          table.entries_.erase(*device);
          table.deviceProblems_.emplace(*device, std::move(problem));
        } else if (!table.deviceProblems_.contains(*device)) {
          table.entries_.emplace(*device, std::move(parsed));
        }
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return table;
}

const DeviceEntry* DeviceTable::Find(SHORT device) const noexcept {
  const auto it = entries_.find(device);
  return it == entries_.end() ? nullptr : &it->second;
}

std::optional<std::string> DeviceTable::Problem(SHORT device) const {
  if (const auto it = deviceProblems_.find(device); it != deviceProblems_.end())
    return "in " + source_ + ", " + it->second;
  if (strayEntries_.empty() || entries_.contains(device)) return std::nullopt;
  std::string text = source_ + " has entries that are no device: ";
  const std::size_t shown = std::min(strayEntries_.size(), Settings::kShownProblems);
  for (std::size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + strayEntries_[i];
  if (shown < strayEntries_.size()) text += " " + More(strayEntries_.size() - shown);
  return text + " (an entry is a device number 0-32767, N=FILE for a comedi device, or N=iio:NAME for an IIO device)";
}

std::vector<std::string> DeviceTable::Problems() const {
  std::vector<std::string> problems;
  for (const auto& [device, problem] : deviceProblems_)
    problems.push_back("device " + to_string(device) + ": " + problem);
  for (const std::string& entry : strayEntries_) problems.push_back(entry + " is no device entry");
  return problems;
}

std::optional<BYTE> Settings::ParseDigitalInput(std::string_view text) {
  text = Trim(text);
  const bool hex = text.starts_with("0x") || text.starts_with("0X");
  if (hex) text.remove_prefix(2);
  return ParseWhole<BYTE>(text, hex ? 16 : 10);
}

std::string Settings::FilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/quorvane/service-request.conf";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/quorvane/service-request.conf";
  return {};
}

Settings Settings::Parse(std::string_view text, const std::string& file) {
  Settings settings;
  settings.file = file;
  const std::string shown = ReadableUtf8(file);
  // Some editors start a UTF-8 file with the byte-order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::optional<std::string_view> devices, di;
  std::string devicesSource;
  // The line each setting was last given on, 0 for none.
  std::map<std::string_view, int> given = {{"devices", 0}, {"di", 0}, {"trace", 0}};
  int number = 0;
  while (!text.empty()) {
    ++number;
    const std::size_t end = text.find('\n');
    const std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    const std::string_view key = Trim(line.substr(0, equals));
    const std::string_view value = equals == std::string_view::npos ? "" : Trim(line.substr(equals + 1));
    const std::string where = shown + " line " + to_string(number);
    const auto setting = given.find(key);
    if (equals == std::string_view::npos || setting == given.end()) {
      settings.fileProblems.push_back(where + " is not a setting: the settings are devices, di and trace");
      continue;
    }
    // The last one counts: a line added below to correct one above should
    // win, as in a shell's profile.
    if (setting->second != 0)
      settings.fileProblems.push_back(where + " sets " + std::string(key) + " again, after line " +
                                      to_string(setting->second) + ": the last one counts");
    setting->second = number;
    if (key == "devices") {
      devices = value;
      devicesSource = where;
    } else if (key == "di") {
      di = value;
    } else {
      settings.tracePath = value;
    }
  }
  if (devices) settings.devices = DeviceTable::Parse(*devices, devicesSource);
  if (di) settings.digitalInput = ParseDigitalInput(*di).value_or(kDefaultDigitalInput);
  return settings;
}

Settings Settings::Read() {
  Settings settings;
  if (const std::string path = FilePath(); !path.empty()) {
    std::string problem;
    if (const std::optional<std::string> text = ReadSmallFile(path, &problem))
      settings = Parse(*text, path);
    else if (!problem.empty())
      settings.fileProblems.push_back(problem);
  }
  // The environment wins, setting by setting.
  if (const char* env = std::getenv("QUORVANE_SR_DEVICES"))
    settings.devices = DeviceTable::Parse(env, "QUORVANE_SR_DEVICES");
  if (const char* env = std::getenv("QUORVANE_SR_DI"))
    settings.digitalInput = ParseDigitalInput(env).value_or(kDefaultDigitalInput);
  if (const char* env = std::getenv("QUORVANE_SR_TRACE")) settings.tracePath = env;
  return settings;
}

std::string Settings::NotInstalled(SHORT device) const {
  std::string message = Format("Device %d is not installed", device);
  std::size_t listed = 0;
  if (const auto problem = devices.Problem(device)) {
    message += ": " + *problem;
    ++listed;
  }
  for (std::size_t i = 0; i < fileProblems.size(); ++i, ++listed) {
    if (listed == kShownProblems) {
      message += "; " + More(fileProblems.size() - i);
      break;
    }
    message += "; " + fileProblems[i];
  }
  return message;
}

std::vector<std::string> Settings::Problems() const {
  std::vector<std::string> problems = devices.Problems();
  problems.insert(problems.end(), fileProblems.begin(), fileProblems.end());
  if (problems.size() > kShownProblems) {
    const std::size_t more = problems.size() - kShownProblems;
    problems.resize(kShownProblems);
    problems.push_back(More(more));
  }
  return problems;
}

}  // namespace quorvane::sr
