# SPDX-License-Identifier: MIT
# tessmir_headers(<target> [PUBLIC <header>...] [PRIVATE <header>...] [INTERFACE <header>...])
#
# Headers are included by their path from the tree's root
# ("platform/com/Variant.h"), yet the root is on no include path: each target
# names its own headers, and only they become visible, to the target itself
# (PUBLIC, PRIVATE) and to whatever links it (PUBLIC, INTERFACE). So a header
# used without linking its target does not compile, and the build holds the
# layers to the arrows the link lines draw.
#
# Each scope is a folder in the build tree with a link to each of its
# headers; headers are relative to the calling folder. The folders are made
# afresh at each configure, so a header dropped from a list disappears.
#
# tessmir_private_headers(<test> <target>) shows a target's PRIVATE headers
# to a test of its internals.
function(tessmir_headers target)
  cmake_parse_arguments(H "" "" "PUBLIC;PRIVATE;INTERFACE" ${ARGN})
  if(H_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tessmir_headers(${target}): unknown arguments ${H_UNPARSED_ARGUMENTS}")
  endif()
  foreach(scope PUBLIC PRIVATE INTERFACE)
    if(NOT H_${scope})
      continue()
    endif()
    string(TOLOWER ${scope} name)
    set(root ${PROJECT_BINARY_DIR}/include/${target}/${name})
    file(REMOVE_RECURSE ${root})
    foreach(header IN LISTS H_${scope})
      get_filename_component(source ${header} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      if(NOT EXISTS ${source})
        message(FATAL_ERROR "tessmir_headers(${target}): no header ${source}")
      endif()
      file(RELATIVE_PATH path ${PROJECT_SOURCE_DIR} ${source})
      get_filename_component(folder ${root}/${path} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${source} ${root}/${path} SYMBOLIC)
    endforeach()
    target_include_directories(${target} ${scope} ${root})
    if(scope STREQUAL "PRIVATE")
      set_target_properties(${target} PROPERTIES TESSMIR_PRIVATE_HEADERS ${root})
    endif()
  endforeach()
endfunction()

function(tessmir_private_headers test target)
  target_include_directories(${test} PRIVATE $<TARGET_PROPERTY:${target},TESSMIR_PRIVATE_HEADERS>)
endfunction()
