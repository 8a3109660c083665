// SPDX-License-Identifier: MIT
#include "acquisition/text/tests/LocaleScope.h"

#include <unistd.h>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <string>

namespace testing_locale {
namespace {

bool TrySet(const std::string& name) {
  try {
    std::locale::global(std::locale(name));  // also sets the C library's locale
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// Compiles the locale into TESSMIR_TEST_LOCALE_DIR and points glibc at it.
// Parallel test processes may race here, so each builds in a folder of its
// own and renames it into place; the loser's folder is simply dropped.
bool BuildLocal(const std::string& name) {
  namespace fs = std::filesystem;
  const fs::path root = TESSMIR_TEST_LOCALE_DIR;
  const fs::path target = root / name;
  std::error_code ec;
  if (!fs::exists(target / "LC_CTYPE", ec)) {
    fs::create_directories(root, ec);
    const fs::path scratch = root / (name + ".tmp" + std::to_string(getpid()));
    const auto dot = name.find('.');
    const std::string command = "localedef -i " + name.substr(0, dot) + " -f " +
                                (dot == std::string::npos ? "UTF-8" : name.substr(dot + 1)) + " '" + scratch.string() +
                                "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 && !fs::exists(scratch / "LC_CTYPE", ec)) return false;
    fs::rename(scratch, target, ec);
    if (ec) fs::remove_all(scratch, ec);
  }
  setenv("LOCPATH", root.c_str(), 1);
  return TrySet(name);
}

}  // namespace

bool Use(const std::string& name) { return TrySet(name) || BuildLocal(name); }

void Reset() { std::locale::global(std::locale::classic()); }

}  // namespace testing_locale
