halvo_test(syslib_condition_wait_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/condition_wait_test.cpp
  LIBS halvo_syslib)
