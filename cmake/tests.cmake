# How a test is registered: each with its sources listed and a label, so
# that `ctest -L LABEL` runs a part and no test can go missing unseen. With
# ZANDELORIX_TESTS off neither defines anything: no test, no googletest.
#
# Labels: module, handset, audio, terminal, window, arm, reliability,
# fuzz-replay, voices, install, resident, and build for the checks of the
# build itself; doc/developing.md lists them too (every_test_has_a_label checks).

option(ZANDELORIX_TESTS "Build the tests (needs googletest)" ON)
if(ZANDELORIX_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
endif()

# zx_gtest(TARGET LABEL label SOURCES file... [LIBRARIES lib...]
#          [DEFINITIONS def...] [DEPENDS target...] [TEST_PREFIX prefix]
#          [TIMEOUT seconds])
# A googletest program; CTest asks it for its tests just before a run.
function(zx_gtest target)
  cmake_parse_arguments(ARG "" "LABEL;TEST_PREFIX;TIMEOUT"
                        "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS" ${ARGN})
  if(NOT ARG_LABEL OR NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zx_gtest(${target}): needs LABEL and SOURCES, "
                        "and takes nothing else: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ZANDELORIX_TESTS)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} GTest::gtest_main zx_host_flags)
  if(ARG_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  endif()
  if(ARG_DEPENDS)
    add_dependencies(${target} ${ARG_DEPENDS})
  endif()
  set(properties LABELS ${ARG_LABEL})
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(prefix)
  if(ARG_TEST_PREFIX)
    set(prefix TEST_PREFIX ${ARG_TEST_PREFIX})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${prefix}
    PROPERTIES ${properties})
endfunction()

# zx_test(NAME LABEL label COMMAND command... [PROPERTIES name value...])
# One test that runs a command.
function(zx_test name)
  cmake_parse_arguments(ARG "" "LABEL" "COMMAND;PROPERTIES" ${ARGN})
  if(NOT ARG_LABEL OR NOT ARG_COMMAND OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zx_test(${name}): needs LABEL and COMMAND, "
                        "and takes nothing else: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ZANDELORIX_TESTS)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} ${ARG_PROPERTIES})
endfunction()
