// SPDX-License-Identifier: MIT
// comreg: registers, unregisters and lists the in-process servers that
// CoCreateInstance finds by class identifier.
//
// Exit codes: 0 done (--help and --version included), 1 the registry could
// not be changed or read (or there was nothing to unregister), 2 the command
// line was wrong.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/com/Registry.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: comreg register <CLSID> <module.so> [--registry DIR]\n"
    "       comreg unregister <CLSID> [--registry DIR]\n"
    "       comreg list [--registry DIR]\n"
    "       comreg --help | --version\n"
    "CLSID in registry form, e.g. {3355C4E0-15FA-11CF-8FBF-444553540000}\n";

// Returns kUsage so that a caller can report the problem and leave in one statement. Everything
// goes to standard error, which keeps standard output for results.
int Usage(const std::string& problem) {
  std::cerr << "comreg: " << problem << '\n' << kUsageText;
  return kUsage;
}

// --help and --version, as GNU programs answer them: on standard output.
int Answer(const char* text) {
  // The flush comes before the test of the stream: a failed write may only show once the buffer is
  // written out, and the exit code has to tell it.
  std::cout << text << std::flush;
  return std::cout ? kDone : kFailed;
}

int Register(const fs::path& folder, const GUID& clsid, const fs::path& module) {
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as no file instead of
  // throwing, so the user gets this message.
  if (!fs::is_regular_file(module, ec)) {
    std::cerr << "comreg: no module file " << module << '\n';
    return kFailed;
  }
  const std::string written = com::RegisterServer(folder, clsid, module);
  std::cout << "registered " << com::FormatGuid(clsid) << " -> " << fs::absolute(module).lexically_normal().string()
            << " in " << folder.string() << '\n';
  // RegisterServer returns the path as it was written, which need not be the absolute one just
  // printed.
  if (fs::path(written).is_relative())
    std::cout << "written as " << written << ", relative to the registry folder: the two can move together\n";
  return kDone;
}

int Unregister(const fs::path& folder, const GUID& clsid) {
  if (!com::UnregisterServer(folder, clsid)) {
    std::cerr << "comreg: " << com::FormatGuid(clsid) << " is not registered in " << folder.string() << '\n';
    return kFailed;
  }
  std::cout << "unregistered " << com::FormatGuid(clsid) << '\n';
  return kDone;
}

// Good entries are collected, sorted and printed on standard output. Bad ones are named on
// standard error and passed by, and they do not change the exit code.
int List(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return kDone;  // an empty registry
  std::vector<std::string> lines;
  // This iterator throws when the folder cannot be read; main catches that and exits with kFailed.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const fs::path& file = entry.path();
    // A file named just .reg has no extension for std::filesystem and fails the first test; the
    // second drops hidden names such as .x.reg.
    if (file.extension() != ".reg" || file.filename().string().front() == '.') continue;
    std::optional<GUID> clsid = com::ParseGuid(file.stem().string());
    std::string problem;
    // RegisteredServer is asked only when the file name parses as a CLSID. Otherwise problem stays
    // empty, which selects the malformed registration message below.
    std::optional<fs::path> module = clsid ? com::RegisteredServer(folder, *clsid, &problem) : std::nullopt;
    if (!module) {
      std::cerr << "comreg: ignoring " << (problem.empty() ? "malformed registration " + file.string() : problem)
                << '\n';
      continue;
    }
    lines.push_back(com::FormatGuid(*clsid) + " " + module->lexically_normal().string());
  }
  // Directory order is unspecified. Each line begins with its CLSID, so the output is ordered by
  // class.
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) std::cout << line << '\n';
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::optional<fs::path> folder;
  // Options may stand anywhere: "register --registry DIR X m.so" leaves register, X and m.so in
  // args. The last --registry wins, and an unknown option is kept as a plain argument, to be
  // refused by the checks below.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--registry") {
      if (i + 1 >= argc) return Usage("--registry needs a folder");
      folder = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      return Answer(kUsageText);
    } else if (arg == "--version") {
      return Answer(TESSMIR_VERSION_TEXT);
    } else {
      args.push_back(arg);
    }
  }
  if (args.empty()) return Usage("no command given");

  const std::string& command = args[0];
  // Reads args[1], so each command checks the number of arguments before calling it.
  auto clsidArgument = [&args]() -> std::optional<GUID> { return com::ParseGuid(args[1]); };
  // Looked up once the command line is known good: it may fail.
  auto registry = [&folder] { return folder ? *folder : com::RegistryFolder(); };
  try {
    if (command == "register") {
      if (args.size() != 3) return Usage("register takes a CLSID and a module file");
      std::optional<GUID> clsid = clsidArgument();
      if (!clsid) return Usage("not a class identifier: " + args[1]);
      return Register(registry(), *clsid, args[2]);
    }
    if (command == "unregister") {
      if (args.size() != 2) return Usage("unregister takes a CLSID");
      std::optional<GUID> clsid = clsidArgument();
      if (!clsid) return Usage("not a class identifier: " + args[1]);
      return Unregister(registry(), *clsid);
    }
    if (command == "list") {
      if (args.size() != 1) return Usage("list takes no arguments");
      return List(registry());
    }
    return Usage("unknown command: " + command);
  } catch (const fs::filesystem_error& e) {
    std::cerr << "comreg: " << e.code().message() << ": " << e.path1().string() << '\n';
  } catch (const std::exception& e) {
    std::cerr << "comreg: " << e.what() << '\n';
  }
  // Reached only from the handlers above, since every path through the try block returns.
  return kFailed;
}
