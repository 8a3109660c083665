# tessmir_add_test(NAME SOURCES... LIBS... [LABELS label] [ENV VAR=value...]):
# one GoogleTest executable, its cases discovered into CTest. Tests that need
# a widget platform get the offscreen one unless LABELS says otherwise.
function(tessmir_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main ${T_LIBS})
  # The environment goes in through env(1) as the tests' launcher, for their
  # discovery too: a discovered test loses a list-valued property, and with
  # it every property named after it.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;QT_QPA_PLATFORM=offscreen;XDG_RUNTIME_DIR=${PROJECT_BINARY_DIR}/xdg-runtime;${T_ENV}")
  set(properties TIMEOUT 120)
  if(T_LABELS)
    list(APPEND properties LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
