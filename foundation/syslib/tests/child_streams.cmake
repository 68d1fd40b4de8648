halvo_test(syslib_child_streams_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/child_streams_test.cpp
  LIBS halvo_syslib)
