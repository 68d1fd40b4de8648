halvo_test(syslib_fs_util_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fs_util_test.cpp
  LIBS halvo_syslib
  SANDBOX)
