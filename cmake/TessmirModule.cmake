# SPDX-License-Identifier: MIT
# tessmir_module_code(<target>)
#
# Compiles a target as code of a loadable module, the module itself or a
# library linked into it: position-independent, and with its symbols
# (inline ones too) hidden, so that only what the module exports on purpose
# leaves it and nothing in it binds to a same-named symbol of the program.
function(tessmir_module_code target)
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()
