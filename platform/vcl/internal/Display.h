// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: which windowing system the application will
// make its windows with, why there is none, and the line that tells a
// person so.

#include <string>
#include <vector>

namespace vcl {

// The platforms Qt will try, in its order: those of -platform or
// QT_QPA_PLATFORM (a list, tried in turn) where given; else "wayland" in a
// Wayland session (WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland), then "xcb".
std::vector<std::string> PlatformsToTry(int argc, char** argv);

// What is wrong when no display can be opened, known without trying one:
// the only platform to try is X, and DISPLAY is not set. Empty otherwise.
std::string KnownDisplayProblem(const std::vector<std::string>& platforms);

// What is wrong when Qt could not start on any of the platforms: each
// Wayland or X display that could not be reached, by the variable that
// names it. Empty where another platform was asked for: Qt's own words say
// more about it.
std::string StartFailure(const std::vector<std::string>& platforms);

// The line a person reads when no display could be opened: the program,
// what is wrong, and what to do.
std::string DisplayFailureLine(const std::string& title, const std::string& problem);

// Why the application has no windowing system, for the error of the first
// window it is asked to make; empty once it has one.
void SetDisplayProblem(std::string problem);
const std::string& DisplayProblem() noexcept;

// Throws ENoDisplay (NoDisplay.h) when there is no windowing system to make windows with.
void RequireDisplay();

}  // namespace vcl
