// SPDX-License-Identifier: MIT
// The device table and the settings file's parser, on any text: the same
// text is read as a QUORVANE_SR_DEVICES value and as a settings file. The
// rules hold whatever kinds of entry the table knows: parsing is
// deterministic, an installed device has no problem, the texts a request's
// message and the trace are made of stay short however long the input,
// and every one of them is UTF-8, checked against Unicode's table of
// well-formed sequences rather than the decoder the control uses.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "boards/interface/DeviceTable.h"
#include "boards/interface/ReadableText.h"
#include "fuzz/ByteReader.h"

namespace {

using quorvane::sr::DeviceTable;
using quorvane::sr::Settings;

// The file name the settings' problems name, as Settings::Read would pass it.
const std::string kFile = "/home/user/.config/quorvane/service-request.conf";
// A problem of one device or entry, and a request's whole message. What a
// problem is made of is bounded (an entry is shown 60 bytes long at most,
// each byte at most 4 characters, three of them listed), so these hold
// for any input; the sources named here are short.
constexpr std::size_t kLongestProblem = 1024;
constexpr std::size_t kLongestMessage = 2048;

// Unicode's table of well-formed byte sequences (3.9, table 3-7), row by row.
bool WellFormedUtf8(std::string_view s) {
  std::size_t i = 0;
  const auto in = [&](std::size_t at, unsigned lo, unsigned hi) {
    return at < s.size() && static_cast<unsigned char>(s[at]) >= lo && static_cast<unsigned char>(s[at]) <= hi;
  };
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t length = 0;
    if (b <= 0x7F)
      length = 1;
    else if (b >= 0xC2 && b <= 0xDF && in(i + 1, 0x80, 0xBF))
      length = 2;
    else if (b == 0xE0 && in(i + 1, 0xA0, 0xBF) && in(i + 2, 0x80, 0xBF))
      length = 3;
    else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF))
      length = 3;
    else if (b == 0xED && in(i + 1, 0x80, 0x9F) && in(i + 2, 0x80, 0xBF))
      length = 3;
    else if (b == 0xF0 && in(i + 1, 0x90, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF))
      length = 4;
    else if (b >= 0xF1 && b <= 0xF3 && in(i + 1, 0x80, 0xBF) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF))
      length = 4;
    else if (b == 0xF4 && in(i + 1, 0x80, 0x8F) && in(i + 2, 0x80, 0xBF) && in(i + 3, 0x80, 0xBF))
      length = 4;
    else
      return false;
    i += length;
  }
  return true;
}

void CheckReference() {
  const char* good[] = {"", "a", "\xC3\xA9", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"};
  const char* bad[] = {"\x80", "\xC0\xAF", "\xC3", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
  for (const char* s : good) fuzz::Require(WellFormedUtf8(s), "the reference refuses a well-formed text");
  for (const char* s : bad) fuzz::Require(!WellFormedUtf8(s), "the reference takes an ill-formed text");
}

void CheckText(const std::string& text, std::size_t longest, const std::string& what) {
  fuzz::Require(text.size() <= longest, what + " is " + std::to_string(text.size()) + " bytes long");
  fuzz::Require(WellFormedUtf8(text), what + " is not UTF-8: " + quorvane::sr::ReadableUtf8(text));
}

// The devices whose problems are looked at: every installed one, and a few
// that any input may or may not name.
std::vector<SHORT> Probes(const DeviceTable& table) {
  std::vector<SHORT> devices = {0, 1, 2, 5, 32767};
  for (const auto& [device, entry] : table.Entries()) devices.push_back(device);
  return devices;
}

void CheckTable(const DeviceTable& table, const DeviceTable& again) {
  fuzz::Require(table.Entries() == again.Entries(), "two parses install different tables");
  const std::vector<std::string> problems = table.Problems();
  fuzz::Require(problems == again.Problems(), "two parses find different problems");
  for (const auto& [device, entry] : table.Entries())
    fuzz::Require(device >= 0, "device " + std::to_string(device) + " is installed");
  for (const SHORT device : Probes(table)) {
    const std::optional<std::string> problem = table.Problem(device);
    fuzz::Require(problem == again.Problem(device), "two parses say different things of a device");
    if (!problem) continue;
    fuzz::Require(!table.Find(device), "device " + std::to_string(device) + " is installed and has a problem");
    CheckText(*problem, kLongestProblem, "the problem of device " + std::to_string(device));
  }
  for (const std::string& problem : problems) CheckText(problem, kLongestProblem, "a problem of the table");
}

void CheckSettings(const Settings& settings, const Settings& again) {
  CheckTable(settings.devices, again.devices);
  fuzz::Require(settings.digitalInput == again.digitalInput && settings.tracePath == again.tracePath &&
                    settings.fileProblems == again.fileProblems,
                "two parses read different settings");
  const std::vector<std::string> problems = settings.Problems();
  fuzz::Require(problems.size() <= Settings::kShownProblems + 1,
                "the trace lists " + std::to_string(problems.size()) + " problems");
  for (const std::string& problem : problems) CheckText(problem, kLongestProblem, "a problem for the trace");
  for (const SHORT device : Probes(settings.devices)) {
    if (settings.devices.Find(device)) continue;
    CheckText(settings.NotInstalled(device), kLongestMessage, "the message for device " + std::to_string(device));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  CheckReference();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  CheckTable(DeviceTable::Parse(text, "QUORVANE_SR_DEVICES"), DeviceTable::Parse(text, "QUORVANE_SR_DEVICES"));
  CheckSettings(Settings::Parse(text, kFile), Settings::Parse(text, kFile));

  const std::string readable = quorvane::sr::ReadableUtf8(text);
  fuzz::Require(WellFormedUtf8(readable), "ReadableUtf8 gives ill-formed UTF-8");
  if (WellFormedUtf8(text)) fuzz::Require(readable == text, "ReadableUtf8 changes well-formed UTF-8");
  return 0;
}
