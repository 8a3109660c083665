# SPDX-License-Identifier: MIT
# Embeds a file in a target at build time, so the program reads no files:
#
#   vcl_embed_text(<target> <file> <symbol>)   # a layout, or any text
#   vcl_embed_file(<target> <file> <symbol>)   # any bytes
#
# Both add a generated source to <target> that defines
#   extern const char <symbol>[];            // the file's bytes, then a NUL
#   extern const std::size_t <symbol>_size;  // the byte count, NUL not counted
# so text reads as std::string_view(<symbol>, <symbol>_size). <file> is
# relative to the calling folder; editing it rebuilds the source.
#
# Run as a script (cmake -P) it writes one such source: -DIN= -DOUT= -DSYMBOL=.

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${IN}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  # One literal per byte: "\x41""\x42" cannot run two escapes together, and
  # a string literal of char takes every byte value without narrowing.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\"\\\\x\\1\"" bytes "${hex}")
  string(REGEX REPLACE "((\"[^\"]*\"){16})" "\\1\n  " bytes "${bytes}")
  get_filename_component(name "${IN}" NAME)
  file(WRITE "${OUT}"
    "// Generated from ${name} at build time.\n"
    "#include <cstddef>\n"
    "extern const char ${SYMBOL}[];\n"
    "extern const std::size_t ${SYMBOL}_size;\n"
    "const char ${SYMBOL}[] =\n  ${bytes}\"\";\n"
    "const std::size_t ${SYMBOL}_size = ${size};\n")
  return()
endif()

set(VCL_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(vcl_embed_file target file symbol)
  get_filename_component(in "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DIN=${in} -DOUT=${out} -DSYMBOL=${symbol} -P ${VCL_EMBED_SCRIPT}
    DEPENDS "${in}" ${VCL_EMBED_SCRIPT}
    COMMENT "Embedding ${file} as ${symbol}"
    VERBATIM)
  # The generated file is plain C++: no moc, no uic.
  set_source_files_properties("${out}" PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE "${out}")
endfunction()

function(vcl_embed_text target file symbol)
  vcl_embed_file(${target} ${file} ${symbol})
endfunction()
