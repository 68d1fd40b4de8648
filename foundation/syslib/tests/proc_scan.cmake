halvo_test(syslib_proc_scan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/proc_scan_test.cpp
  LIBS halvo_syslib
  SANDBOX)
