halvo_test(authdb_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_db_test.cpp
  LIBS halvo_authdb
  SANDBOX)
