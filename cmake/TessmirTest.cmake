# tessmir_add_test(NAME SOURCES... LIBS... [LABELS...] [ENV VAR=VALUE...]):
# one GoogleTest executable, its cases discovered into CTest. Widget tests get
# the offscreen platform unless ENV sets another.
#
# The environment travels through the target's emulator (cmake -E env), which
# gtest_discover_tests puts in front of both the discovery run and every test:
# a list in the ENVIRONMENT test property would lose all but its first value
# on the way through discovery.
function(tessmir_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
