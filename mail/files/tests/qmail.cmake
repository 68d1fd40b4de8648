# .qmail files of real mailbox directories: paths, the lines after each
# operation, owner and mode, refused names, addresses and links.
halvo_test(mail_files_qmail_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qmail_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rename_fault.cpp
  LIBS halvo_mail_files
  SANDBOX)
