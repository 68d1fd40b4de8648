halvo_test(mail_autoresponder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/autoresponder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/attachments_test.cpp
  LIBS halvo_mail_files SQLite::SQLite3
  SANDBOX)
