# SPDX-License-Identifier: MIT
# tessmir_add_test(NAME SOURCES... [HEADERS...] LIBS... [LABELS...] [ENV VAR=VALUE...]):
# one GoogleTest executable, its cases discovered into CTest. HEADERS are the
# test's own (see tessmir_headers). Widget tests get the offscreen platform
# unless ENV sets another.
#
# The environment travels through the target's emulator (cmake -E env), which
# gtest_discover_tests puts in front of both the discovery run and every test:
# a list in the ENVIRONMENT test property would lose all but its first value
# on the way through discovery.
#
# Cases are named as gtest names them, without the parameter values it can
# print (an address, an object's raw bytes): those change from build to build,
# and a name must select the same test in every build and keep its CTest cost.
# Every parameterised suite therefore has a name generator.
function(tessmir_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;HEADERS;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_HEADERS)
    tessmir_headers(${name} PRIVATE ${T_HEADERS})
  endif()
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  set(runtime ${PROJECT_BINARY_DIR}/xdg-runtime)
  file(MAKE_DIRECTORY ${runtime})
  file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(emulator ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=${runtime}
      ${TESSMIR_TEST_ENV} ${T_ENV})
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  set(props TIMEOUT 120)
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${props})
endfunction()

# What a Python unittest case prints when it skips, for the
# SKIP_REGULAR_EXPRESSION of tests that run one: its reason comes quoted as
# repr() quotes it, in double quotes when it holds an apostrophe.
set(TESSMIR_UNITTEST_SKIPPED [=[\.\.\. skipped ['"]]=])

# tessmir_kernel_test(NAME name COMMAND cmd... [MEM size] [X11] [USER name]
#                     [TIMEOUT seconds] [LABELS...] [ENV VAR=VALUE...]
#                     [APPEND kernel-arg...] [IIO name...] [IIOD]
#                     [WORKING_DIRECTORY dir]):
# a test whose command runs inside the User-Mode Linux kernel with comedi and
# its virtual board, IIO dummy devices of the names IIO gives, and iiod
# serving them if IIOD (testing/kernel/run-in-kernel, which says what each
# option does). It is labelled kernel and needs the kernel.build test, which
# builds the kernel once per machine or links the one already cached. TIMEOUT
# (default 120) bounds the kernel; CTest allows 30 s more.
#
# AddressSanitizer cannot run in that kernel: its processes' address space
# ends at 0x7fc0000000, below the shadow memory an ASan program maps at a
# fixed 0x7fff8000 onwards, so every such program aborts at start. In a
# sanitizer build the tests are skipped, saying so.
set(TESSMIR_KERNEL_DIR ${PROJECT_BINARY_DIR}/kernel)
set(TESSMIR_KERNEL_SKIP "")
if(TESSMIR_SANITIZE)
  set(TESSMIR_KERNEL_SKIP "AddressSanitizer programs cannot run inside the User-Mode Linux kernel (its address space ends below ASan's shadow memory)")
elseif(TESSMIR_TSAN)
  set(TESSMIR_KERNEL_SKIP "the ThreadSanitizer build runs the host tests of the control and the boards only")
endif()
if(TESSMIR_KERNEL_SKIP)
  message(STATUS "Kernel tests are skipped: ${TESSMIR_KERNEL_SKIP}")
endif()

function(tessmir_kernel_test)
  cmake_parse_arguments(K "X11;IIOD" "NAME;MEM;USER;TIMEOUT;WORKING_DIRECTORY" "COMMAND;LABELS;ENV;APPEND;IIO" ${ARGN})
  if(NOT K_NAME OR NOT K_COMMAND)
    message(FATAL_ERROR "tessmir_kernel_test needs NAME and COMMAND")
  endif()
  if(K_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "tessmir_kernel_test(${K_NAME}): unknown arguments ${K_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT K_TIMEOUT)
    set(K_TIMEOUT 120)
  endif()
  set(labels kernel ${K_LABELS})
  if(TESSMIR_KERNEL_SKIP)
    add_test(NAME ${K_NAME} COMMAND /bin/sh -c [[echo "skipped: $1"; exit 77]] skip "${TESSMIR_KERNEL_SKIP}")
    set_tests_properties(${K_NAME} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77)
    return()
  endif()
  set(runner ${PROJECT_SOURCE_DIR}/testing/kernel/run-in-kernel
      --kernel ${TESSMIR_KERNEL_DIR}/linux --timeout ${K_TIMEOUT})
  if(K_MEM)
    list(APPEND runner --mem ${K_MEM})
  endif()
  if(K_X11)
    list(APPEND runner --x11)
  endif()
  if(K_USER)
    list(APPEND runner --user ${K_USER})
  endif()
  foreach(setting IN LISTS K_ENV)
    list(APPEND runner --env ${setting})
  endforeach()
  foreach(arg IN LISTS K_APPEND)
    list(APPEND runner --append ${arg})
  endforeach()
  foreach(device IN LISTS K_IIO)
    list(APPEND runner --iio ${device})
  endforeach()
  if(K_IIOD)
    list(APPEND runner --iiod)
  endif()
  if(NOT K_WORKING_DIRECTORY)
    set(K_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  add_test(NAME ${K_NAME} COMMAND ${runner} -- ${K_COMMAND} WORKING_DIRECTORY ${K_WORKING_DIRECTORY})
  math(EXPR ctest_timeout "${K_TIMEOUT} + 30")
  set_tests_properties(${K_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${ctest_timeout}
    FIXTURES_REQUIRED tessmir_kernel)
endfunction()
