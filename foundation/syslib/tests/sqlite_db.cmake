halvo_test(syslib_sqlite_db_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlite_db_test.cpp
  LIBS halvo_syslib SQLite::SQLite3)
