halvo_test(syslib_installer_debug_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/installer_debug_test.cpp
  LIBS halvo_syslib)
