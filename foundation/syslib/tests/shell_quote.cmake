halvo_test(syslib_shell_quote_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_quote_test.cpp
  LIBS halvo_syslib)
