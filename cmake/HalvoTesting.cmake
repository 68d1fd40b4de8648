# halvo_test(NAME
#            SOURCES file...            test sources (GoogleTest)
#            [LIBS target...]           libraries besides GoogleTest
#            [NO_GTEST_MAIN]            the test brings its own main()
#            [SANDBOX]                  run inside tests/sandbox/run
#            [SANDBOX_OPTIONS opt...]   fixtures and flags for the sandbox (--net, --mariadb, ...)
#            [ENVIRONMENT VAR=value...] extra environment of the test
#            [TIMEOUT seconds])
#
# One CTest entry per test program: a sandboxed program gets one private
# namespace (and one set of fixtures) for all of its cases.
set(HALVO_SANDBOX ${PROJECT_SOURCE_DIR}/tests/sandbox/run)

function(halvo_test name)
  cmake_parse_arguments(T "NO_GTEST_MAIN;SANDBOX" "TIMEOUT" "SOURCES;LIBS;SANDBOX_OPTIONS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_precompile_headers(${name} REUSE_FROM halvo_test_pch)
  if(T_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  if(T_SANDBOX)
    add_test(NAME ${name} COMMAND ${HALVO_SANDBOX} ${T_SANDBOX_OPTIONS} -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND $<TARGET_FILE:${name}>)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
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
  if(T_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${T_ENVIRONMENT}")
  endif()
endfunction()

# GoogleTest and the standard headers most tests include, precompiled once
# for the whole suite (halvo_test compiles every test on top of them), which
# saves about a tenth of a test's compile time. The owner is a program of its
# own so that the flags match those of the test programs. (Headers
# precompiled per library, Boost's among them, saved nothing: making them
# cost what the units gained.)
add_executable(halvo_test_pch ${CMAKE_CURRENT_LIST_DIR}/test_pch.cpp)
target_link_libraries(halvo_test_pch PRIVATE GTest::gtest)
target_precompile_headers(halvo_test_pch PRIVATE
  <gtest/gtest.h> <algorithm> <filesystem> <fstream> <functional> <map> <sstream> <string> <vector>)
