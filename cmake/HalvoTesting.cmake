# halvo_test(NAME
#            SOURCES file...            test sources (GoogleTest)
#            [LIBS target...]           libraries besides GoogleTest
#            [NO_GTEST_MAIN]            the test brings its own main()
#            [SANDBOX]                  run inside tests/sandbox/run
#            [SANDBOX_OPTIONS opt...]   fixtures and flags for the sandbox (--net, --mariadb, ...)
#            [ENVIRONMENT VAR=value...] extra environment of the test
#            [TIMEOUT seconds]
#            [GOLDEN folder]            the test's golden files (HALVO_GOLDEN_DIR, tests/support/golden.h)
#            [SPLIT filter...]          GoogleTest filters run as entries of their own
#            [SPLIT_NAMES name...])     the names of those entries, one per filter
#
# One CTest entry per test program: a sandboxed program gets one private
# namespace (and one set of fixtures) for all of its cases. SPLIT takes out
# slow cases so that CTest runs them beside the others: each filter becomes
# the entry NAME_1, NAME_2, ... or the SPLIT_NAMES in their order (a sandbox
# of its own each), and NAME runs
# every case that no filter names. Only for programs with GoogleTest's main.
set(HALVO_SANDBOX ${PROJECT_SOURCE_DIR}/tests/sandbox/run)
# Where the build puts the sandbox's helper programs (tests/CMakeLists.txt).
set(HALVO_SANDBOX_TOOLS ${PROJECT_BINARY_DIR}/tests/sandbox)

# The environment of a test: the caller's, and for the sandbox the place of
# its helper programs.
function(halvo_test_environment name)
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "HALVO_SANDBOX_TOOLS=${HALVO_SANDBOX_TOOLS}" ${ARGN})
endfunction()

# The helpers that tests of more than one folder share (tests/support/,
# headers only: running a program, the mail state of the tables, the
# sandboxes of the service, server-settings and sender-transport tests, the
# postmap and postconf readers, ...). Every test program links it.
add_library(halvo_test_support INTERFACE)
target_include_directories(halvo_test_support INTERFACE ${PROJECT_SOURCE_DIR})
# The golden folders whose texts the tests of other folders expect too
# (tests/support/golden.h): the options framework's (the usage summary) and
# mxadm's (the help of the commands that split tools share with mxadm).
target_compile_definitions(halvo_test_support INTERFACE
  HALVO_OPTIONS_GOLDEN="${PROJECT_SOURCE_DIR}/tools/common/options/tests/golden"
  HALVO_MXADM_GOLDEN="${PROJECT_SOURCE_DIR}/tools/mxadm/tests/golden")

# The tests' own code is compiled for a short build rather than for speed:
# a test spends its time waiting on the programs and peers it drives, while
# optimising GoogleTest's expansions took the larger part of the build (a
# large test unit compiles in some 60 % of its time at -O0; -O1 saved a
# tenth). In the checked build the tests' own code carries no fuzzing
# coverage either (the library and programs they run keep it). The
# precompiled headers are made with the same options.
set(HALVO_TEST_COMPILE_OPTIONS -O0)
if(HALVO_SANITIZE)
  list(APPEND HALVO_TEST_COMPILE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

function(halvo_test name)
  cmake_parse_arguments(T "NO_GTEST_MAIN;SANDBOX" "TIMEOUT;GOLDEN" "SOURCES;LIBS;SANDBOX_OPTIONS;ENVIRONMENT;SPLIT;SPLIT_NAMES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${HALVO_TEST_COMPILE_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM halvo_test_pch)
  if(T_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} halvo_test_support GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} halvo_test_support GTest::gtest GTest::gtest_main)
  endif()
  if(T_GOLDEN)
    target_compile_definitions(${name} PRIVATE HALVO_GOLDEN_DIR="${T_GOLDEN}")
  endif()
  if(T_SANDBOX)
    set(command ${HALVO_SANDBOX} ${T_SANDBOX_OPTIONS} -- $<TARGET_FILE:${name}>)
  else()
    set(command $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  # The entries: NAME with what no filter names, then one per filter.
  set(entries ${name})
  set(filters "")
  if(T_SPLIT)
    if(T_NO_GTEST_MAIN)
      message(FATAL_ERROR "halvo_test(${name}): SPLIT needs GoogleTest's main")
    endif()
    list(JOIN T_SPLIT ":" rest)
    set(filters "-${rest}")
    set(index 0)
    foreach(filter ${T_SPLIT})
      if(T_SPLIT_NAMES)
        list(GET T_SPLIT_NAMES ${index} entry)
      endif()
      math(EXPR index "${index} + 1")
      if(NOT T_SPLIT_NAMES)
        set(entry ${name}_${index})
      endif()
      list(APPEND entries ${entry})
      list(APPEND filters ${filter})
    endforeach()
  endif()
  foreach(entry ${entries})
    if(filters)
      list(POP_FRONT filters filter)
      add_test(NAME ${entry} COMMAND ${command} --gtest_filter=${filter})
    else()
      add_test(NAME ${entry} COMMAND ${command})
    endif()
    set_tests_properties(${entry} PROPERTIES TIMEOUT ${T_TIMEOUT})
    halvo_test_environment(${entry} ${T_ENVIRONMENT})
  endforeach()
endfunction()

# halvo_benchmark(NAME SOURCES file... [LIBS target...]): a benchmark
# program, built with the tree but not run by CTest. The checked build
# leaves it out of "all": a benchmark under the sanitizers measures them.
function(halvo_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(HALVO_SANITIZE)
    add_executable(${name} EXCLUDE_FROM_ALL ${B_SOURCES})
  else()
    add_executable(${name} ${B_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${B_LIBS})
endfunction()

# halvo_script_test(NAME COMMAND cmd args... [SANDBOX] [SANDBOX_OPTIONS ...] [ENVIRONMENT ...])
# A test that is a script or a program of the build run with arguments.
function(halvo_script_test name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "COMMAND;SANDBOX_OPTIONS;ENVIRONMENT" ${ARGN})
  if(T_SANDBOX)
    add_test(NAME ${name} COMMAND ${HALVO_SANDBOX} ${T_SANDBOX_OPTIONS} -- ${T_COMMAND})
  else()
    add_test(NAME ${name} COMMAND ${T_COMMAND})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  halvo_test_environment(${name} ${T_ENVIRONMENT})
endfunction()

# GoogleTest and the standard headers most tests include, precompiled once
# for the whole suite (halvo_test compiles every test on top of them), which
# saves about a tenth of a test's compile time. The owner is a program of its
# own so that the flags match those of the test programs. (Headers
# precompiled per library, Boost's among them, saved nothing: making them
# cost what the units gained.)
add_executable(halvo_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
target_compile_options(halvo_test_pch PRIVATE ${HALVO_TEST_COMPILE_OPTIONS})
target_link_libraries(halvo_test_pch PRIVATE GTest::gtest)
target_precompile_headers(halvo_test_pch PRIVATE
  <gtest/gtest.h> <algorithm> <filesystem> <fstream> <functional> <map> <sstream> <string> <vector>)
