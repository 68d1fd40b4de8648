# SPF settings files under the sandbox's /etc/oxa-spf, and the mail server
# type read from a stand-in of the server tool's feature report.
halvo_test(mail_files_spf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spf_test.cpp
  LIBS halvo_mail_files
  SANDBOX)

halvo_test(mail_files_mta_type_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mta_type_test.cpp
  LIBS halvo_mail_files
  SANDBOX)
