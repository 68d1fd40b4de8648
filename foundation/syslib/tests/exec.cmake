halvo_test(syslib_exec_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec_test.cpp
  LIBS halvo_syslib
  SANDBOX)
