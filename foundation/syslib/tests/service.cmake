halvo_test(syslib_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_test.cpp
  LIBS halvo_syslib
  SANDBOX
  SANDBOX_OPTIONS --net --syslog
  # The waits for the master take seconds by design: the longest beside the rest.
  SPLIT Service.RestartWaitsForTheMasterAfterTheAction RealPostfix.*)
