# The session mail data in the process: documents, unit conversions, the
# lookups, the record filled from options, and the library's seam.
halvo_test(session_mail_db_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_mail_db_test.cpp
  LIBS halvo_split_session)
