halvo_test(syslib_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_test.cpp
  LIBS halvo_syslib
  SANDBOX
  SANDBOX_OPTIONS --net --syslog)
