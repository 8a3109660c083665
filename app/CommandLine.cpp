// SPDX-License-Identifier: MIT
#include "app/CommandLine.h"

#include <cstdio>
#include <string_view>

namespace {

// Scans the arguments in order and answers the first --help or --version found, leaving the rest
// unread. The caller gets an exit code to end with, or nothing, and then goes on to start the
// window.
constexpr char kHelp[] =
    "Usage: tessmir-example [QT-OPTION]...\n"
    "Show the Easy Paced Mode Tessmir Example window, from which an operator\n"
    "initialises a data-acquisition board, reads its digital input channel 0\n"
    "and acquires a buffer of analog samples through the service-request\n"
    "control.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Any other argument is left to Qt (for example -platform wayland).\n"
    "The control's settings come from the environment and from\n"
    "~/.config/quorvane/service-request.conf; see tessmir-example(1).\n";

}  // namespace

std::optional<int> AnswerStandardOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") break;
    const char* answer = argument == "--help" ? kHelp : argument == "--version" ? TESSMIR_VERSION_TEXT : nullptr;
    // Unknown arguments are passed over rather than refused, so --help is still found after Qt's
    // own, as in "-platform wayland --help".
    if (!answer) continue;
    // A full or closed standard output is a failure to answer.
    const bool written = std::fputs(answer, stdout) >= 0 && std::fflush(stdout) == 0;
    return written ? 0 : 1;
  }
  return std::nullopt;
}
