# SPDX-License-Identifier: MIT
# Where an install puts the program's parts. The runtime library, the
# control's module and the registry that names it are the program's own and
# live together under lib/tessmir, where the runtime's default registry search
# looks for a program in bin/. Programs there find the runtime through a
# RUNPATH relative to themselves, so an install can move as a whole.
# Everything is in the component Runtime, the module's registration too: its
# content is fixed, so the package ships it as a file of its own.
include(GNUInstallDirs)

set(TESSMIR_INSTALL_LIBDIR lib/tessmir)
set(TESSMIR_INSTALL_REGISTRY ${TESSMIR_INSTALL_LIBDIR}/com-registry)
set(TESSMIR_PROGRAM_RPATH "$ORIGIN/../${TESSMIR_INSTALL_LIBDIR}")

# tessmir_runpath(TARGET RUNPATH): the RUNPATH of an installed target, the
# same in the build tree, where bin/ and lib/tessmir/ (a link to the runtime)
# stand as in an install. An install copies the file as it is: rewriting its
# RUNPATH instead needs the build tree's padded with an empty entry, and an
# empty entry has the loader search the current folder for every library.
function(tessmir_runpath target runpath)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${runpath}" BUILD_WITH_INSTALL_RPATH ON)
endfunction()
