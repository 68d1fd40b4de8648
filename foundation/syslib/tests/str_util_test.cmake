halvo_test(syslib_str_util_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/str_util_test.cpp
  LIBS halvo_syslib)
