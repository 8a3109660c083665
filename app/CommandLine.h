// SPDX-License-Identifier: MIT
#pragma once
// The program's own command-line options, --help and --version, answered as
// GNU programs answer them, before any window exists. Every other argument
// is Qt's.

#include <optional>

// When an argument before any "--" is --help or --version (the first of
// them counts), prints the answer on standard output and gives the exit
// code; otherwise nothing happens.
std::optional<int> AnswerStandardOptions(int argc, char** argv);
