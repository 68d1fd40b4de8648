halvo_test(syslib_accounts_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/accounts_test.cpp
  LIBS halvo_syslib halvo_files
  NO_GTEST_MAIN
  SANDBOX)
