halvo_test(syslib_error_log_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_log_test.cpp
  LIBS halvo_syslib
  SANDBOX
  SANDBOX_OPTIONS --syslog)
