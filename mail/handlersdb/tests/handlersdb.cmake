halvo_test(handlersdb_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/handler_record_test.cpp ${CMAKE_CURRENT_LIST_DIR}/handlers_db_test.cpp
  LIBS halvo_handlersdb SQLite::SQLite3
  SANDBOX)
