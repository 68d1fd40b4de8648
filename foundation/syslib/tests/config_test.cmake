halvo_test(syslib_config_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/config_test.cpp
  LIBS halvo_syslib
  SANDBOX)
