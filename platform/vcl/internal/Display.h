#pragma once
// Inside the form layer only: whether the application has a windowing
// system to make windows with, and why not.

#include <string>

namespace vcl {

// Whether Qt will start on X: its platform as chosen by -platform or
// QT_QPA_PLATFORM, the first of a list, xcb when neither is given.
bool StartsOnX(int argc, char** argv);

// Why the application has no windowing system, for the error of the first
// window it is asked to make; empty once it has one.
void SetDisplayProblem(std::string problem);
const std::string& DisplayProblem() noexcept;

// Throws when there is no windowing system to make windows with: the
// application found no display to open.
void RequireDisplay();

}  // namespace vcl
