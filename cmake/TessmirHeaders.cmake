# SPDX-License-Identifier: MIT
# Headers are included by their path from the tree's root
# ("platform/com/Variant.h"), which the root CMakeLists puts on every include
# path: the compiler, an IDE and the compiler's messages see the files where
# they are. The layers are held by a check instead of the include path: each
# target lists its headers by scope, and scripts/check-includes (the test
# build.includes_follow_the_links) holds every #include "..." of a target's
# files to the targets it links.
#
# tessmir_headers(<target> [PUBLIC <header>...] [PRIVATE <header>...] [INTERFACE <header>...])
#   adds the headers to the target as file sets of type HEADERS, one for each
#   scope: PRIVATE headers are the target's own, INTERFACE ones are for
#   whatever links it, PUBLIC ones for both. Headers are relative to the
#   calling folder.
#
# tessmir_private_headers(<test> <target>) lets a test of a target's
#   internals include its PRIVATE headers.
#
# tessmir_uses_headers(<target> <library>) lets a target include the PUBLIC
#   and INTERFACE headers of a library it does not link.
#
# At the end of the configure, tessmir-targets.json in the build folder
# records what the check reads: each target's sources (generated ones apart:
# the check reads the tree's files only), its headers by scope, its links as
# CMake keeps them, the grants above, and whether it is a probe
# (TESSMIR_INCLUDE_PROBE: a breach kept for a test, which the check leaves
# out unless asked). A grant is kept on the target that receives it, so the
# folder that defines the other may be read later.
include_guard(GLOBAL)

function(tessmir_headers target)
  cmake_parse_arguments(H "" "" "PUBLIC;PRIVATE;INTERFACE" ${ARGN})
  if(H_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tessmir_headers(${target}): unknown arguments ${H_UNPARSED_ARGUMENTS}")
  endif()
  foreach(scope PUBLIC PRIVATE INTERFACE)
    if(NOT H_${scope})
      continue()
    endif()
    set(files)
    foreach(header IN LISTS H_${scope})
      get_filename_component(source ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      if(NOT EXISTS ${source})
        message(FATAL_ERROR "tessmir_headers(${target}): no header ${source}")
      endif()
      list(APPEND files ${source})
    endforeach()
    string(TOLOWER ${scope} name)
    target_sources(${target} ${scope}
      FILE_SET ${name}_headers TYPE HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${files})
  endforeach()
endfunction()

function(tessmir_private_headers test target)
  set_property(TARGET ${test} APPEND PROPERTY TESSMIR_PRIVATE_HEADERS_OF ${target})
endfunction()

function(tessmir_uses_headers target library)
  set_property(TARGET ${target} APPEND PROPERTY TESSMIR_USES_HEADERS_OF ${library})
endfunction()

# out: the value as a JSON string.
function(_tessmir_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

# out: the values as a JSON array of strings.
function(_tessmir_json_strings out)
  set(items)
  foreach(value IN LISTS ARGN)
    _tessmir_json_string(item "${value}")
    list(APPEND items "${item}")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

# out: a target property's value as a JSON array, empty when it is not set.
function(_tessmir_json_property out target property)
  get_target_property(values ${target} ${property})
  if(NOT values)
    set(values)
  endif()
  _tessmir_json_strings(json ${values})
  set(${out} "${json}" PARENT_SCOPE)
endfunction()

function(_tessmir_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(folder IN LISTS folders)
    _tessmir_targets_below(${folder} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Sources are written relative to the tree's root; generated ones, in the
# build folder, are left out.
function(_tessmir_write_targets)
  _tessmir_targets_below(${PROJECT_SOURCE_DIR} targets)
  list(SORT targets)
  set(entries)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(NOT sources)
      set(sources)
    endif()
    set(own)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<")
        list(APPEND own "${source}")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
      if(NOT in_build)
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${path})
        list(APPEND own ${path})
      endif()
    endforeach()
    _tessmir_json_strings(sources_json ${own})

    # A set in HEADER_SETS is PRIVATE or PUBLIC, one in INTERFACE_HEADER_SETS
    # PUBLIC or INTERFACE.
    get_target_property(sets ${target} HEADER_SETS)
    get_target_property(interface_sets ${target} INTERFACE_HEADER_SETS)
    set(headers)
    set(done)
    foreach(name IN LISTS sets interface_sets)
      if(NOT name OR name IN_LIST done)
        continue()
      endif()
      list(APPEND done ${name})
      if(name IN_LIST sets AND name IN_LIST interface_sets)
        set(scope PUBLIC)
      elseif(name IN_LIST sets)
        set(scope PRIVATE)
      else()
        set(scope INTERFACE)
      endif()
      get_target_property(files ${target} HEADER_SET_${name})
      set(paths)
      foreach(file IN LISTS files)
        file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${file})
        list(APPEND paths ${path})
      endforeach()
      _tessmir_json_strings(paths_json ${paths})
      list(APPEND headers "\"${scope}\": ${paths_json}")
    endforeach()
    list(JOIN headers ", " headers_json)

    _tessmir_json_property(links ${target} LINK_LIBRARIES)
    _tessmir_json_property(interface_links ${target} INTERFACE_LINK_LIBRARIES)
    _tessmir_json_property(private_headers_of ${target} TESSMIR_PRIVATE_HEADERS_OF)
    _tessmir_json_property(uses_headers_of ${target} TESSMIR_USES_HEADERS_OF)
    get_target_property(probe ${target} TESSMIR_INCLUDE_PROBE)
    if(probe)
      set(probe true)
    else()
      set(probe false)
    endif()
    list(APPEND entries "    \"${target}\": {\"sources\": ${sources_json}, \"headers\": {${headers_json}}, \
\"links\": ${links}, \"interface_links\": ${interface_links}, \"private_headers_of\": ${private_headers_of}, \
\"uses_headers_of\": ${uses_headers_of}, \"probe\": ${probe}}")
  endforeach()
  list(JOIN entries ",\n" entries)
  _tessmir_json_string(root ${PROJECT_SOURCE_DIR})
  file(WRITE ${PROJECT_BINARY_DIR}/tessmir-targets.json
    "{\n  \"source_dir\": ${root},\n  \"targets\": {\n${entries}\n  }\n}\n")
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _tessmir_write_targets)
