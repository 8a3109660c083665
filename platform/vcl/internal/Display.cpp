// SPDX-License-Identifier: MIT
#include "platform/vcl/internal/Display.h"

#include <QApplication>
#include <QLibraryInfo>

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "platform/vcl/Application.h"
#include "platform/vcl/internal/NoDisplay.h"
#include "platform/vcl/internal/QtBridge.h"

namespace vcl {
namespace {

// Works out which Qt platforms a start will try and puts into words why none of them opened. The
// platform list from the command line or environment feeds both checks: one made before any
// connection is tried, one that explains a failed start. The resulting text is kept in
// displayProblem, which RequireDisplay throws when a window is wanted and no QApplication exists.
std::string displayProblem;

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Splits at semicolons, drops options and skips empty items. "wayland;xcb:nograb" is 18 long: the
// first item ends at 7, the second starts at 8 and ends at 18, and start becomes 19, which ends
// the loop with "wayland" and "xcb".
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  std::string::size_type start = 0;
  while (start <= list.size()) {
    const std::string::size_type end = std::min(list.find(';', start), list.size());
    // A platform may carry its options after a colon: "xcb:nograb".
    std::string item = list.substr(start, end - start);
    item = item.substr(0, item.find(':'));
    if (!item.empty()) items.push_back(item);
    start = end + 1;
  }
  return items;
}

bool WaylandPluginInstalled() {
  // Where Qt's own plugins are; a user who points Qt elsewhere knows.
  if (!Environment("QT_QPA_PLATFORM_PLUGIN_PATH").empty() || !Environment("QT_PLUGIN_PATH").empty()) return true;
  std::error_code error;
  const std::filesystem::path plugins = FromQString(QLibraryInfo::path(QLibraryInfo::PluginsPath));
  // With the error code passed, a path that cannot be examined counts as not installed instead of
  // throwing.
  return std::filesystem::exists(plugins / "platforms" / "libqwayland-generic.so", error);
}

std::string Quoted(const std::string& text) { return '"' + text + '"'; }

}  // namespace

std::vector<std::string> PlatformsToTry(int argc, char** argv) {
  std::string given = Environment("QT_QPA_PLATFORM");
  // Overrides the environment, and the last -platform wins; one without a value after it is
  // ignored.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "-platform") given = argv[i + 1];
  std::vector<std::string> platforms = SplitList(given);
  if (!platforms.empty()) return platforms;
  // As Qt chooses when nothing is given.
  if (!Environment("WAYLAND_DISPLAY").empty() || Environment("XDG_SESSION_TYPE") == "wayland")
    platforms.push_back("wayland");
  platforms.push_back("xcb");
  return platforms;
}

std::string KnownDisplayProblem(const std::vector<std::string>& platforms) {
  // Any second platform in the list might still open, so only a list of exactly "xcb" is judged
  // here.
  if (platforms != std::vector<std::string>{"xcb"} || !Environment("DISPLAY").empty()) return {};
  // Asking an X server would cost a connection of its own at every start:
  // one that is named but cannot be reached is caught as Qt starts instead.
  return Environment("QT_QPA_PLATFORM").empty() ? "no display to open: neither WAYLAND_DISPLAY nor DISPLAY is set"
                                                : "no display to open: DISPLAY is not set";
}

std::string StartFailure(const std::vector<std::string>& platforms) {
  std::vector<std::string> reasons;
  for (const std::string& platform : platforms) {
    if (platform == "wayland" && !WaylandPluginInstalled()) {
      reasons.push_back("Qt's Wayland platform plugin is not installed (package qt6-wayland)");
    } else if (platform == "wayland") {
      const std::string named = Environment("WAYLAND_DISPLAY");
      reasons.push_back("cannot connect to the Wayland display " + Quoted(named.empty() ? "wayland-0" : named) +
                        (named.empty() ? "" : " (WAYLAND_DISPLAY)"));
    } else if (platform == "xcb") {
      const std::string named = Environment("DISPLAY");
      reasons.push_back(named.empty() ? "DISPLAY is not set"
                                      : "cannot open the X display " + Quoted(named) + " (DISPLAY)");
    } else {
      // One platform not known here discards the reasons already gathered.
      return {};
    }
  }
  std::string text;
  // Two reasons join as "a, and b", three as "a, b, and c"; no platforms give an empty text.
  for (std::size_t i = 0; i < reasons.size(); ++i)
    text += (i == 0 ? "" : i + 1 == reasons.size() ? ", and " : ", ") + reasons[i];
  return text;
}

std::string DisplayFailureLine(const std::string& title, const std::string& problem) {
  std::string line = title + ": " + problem;
  // The ": " put in above means line is never empty, so back() is valid even for an empty problem.
  if (line.back() != '.') line += '.';
  return line + " Start it in a desktop session, or on a virtual display with \"xvfb-run " + title + "\".";
}

void SetDisplayProblem(std::string problem) { displayProblem = std::move(problem); }
const std::string& DisplayProblem() noexcept { return displayProblem; }

void RequireDisplay() {
  if (QApplication::instance()) return;
  throw ENoDisplay(Application && !displayProblem.empty() ? displayProblem : "No application to make windows in");
}

}  // namespace vcl
