# The Courier-IMAP settings files of the sandbox rewritten, and the restarts
# seen in the log of the sandbox's stand-in init scripts.
halvo_test(mail_files_courier_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/courier_test.cpp
  LIBS halvo_mail_files
  SANDBOX)
