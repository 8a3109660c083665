// SPDX-License-Identifier: MIT
#pragma once
// Inside the form layer only: how screen readers meet a form.

namespace vcl {

// Has screen readers meet each form's window as a frame named by its
// caption; Qt gives a plain top-level widget no role of a window. Installs
// once, whatever the number of calls.
void InstallFormAccessibility();

}  // namespace vcl
