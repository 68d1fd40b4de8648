halvo_test(syslib_sqlite_db_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlite_db_test.cpp
  LIBS halvo_syslib SQLite::SQLite3)

# The libraries opened on first use, from the system's own files.
halvo_test(syslib_shared_library_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shared_library_test.cpp
  LIBS halvo_syslib)

# The shared connection and statement of the SQLite databases.
halvo_test(syslib_sqlite_connection_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sqlite_connection_test.cpp
  LIBS halvo_syslib)
