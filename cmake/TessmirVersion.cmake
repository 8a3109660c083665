# SPDX-License-Identifier: MIT
# tessmir_version_text(<target> <name>): the program's answer to --version,
# as GNU programs give it (its name, the package in parentheses and the
# version; then the copyright and the licence), compiled into target as the
# string TESSMIR_VERSION_TEXT.
function(tessmir_version_text target name)
  set(lines
    "${name} (Tessmir example) ${PROJECT_VERSION}"
    "Copyright (C) 2026 The Tessmir example authors"
    "License MIT <https://opensource.org/licenses/MIT>."
    "This is free software: you are free to change and redistribute it."
    "There is NO WARRANTY, to the extent permitted by law.")
  list(JOIN lines "\\n" text)
  target_compile_definitions(${target} PRIVATE "TESSMIR_VERSION_TEXT=\"${text}\\n\"")
endfunction()
