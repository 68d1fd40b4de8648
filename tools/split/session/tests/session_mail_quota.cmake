# The library's mailbox-quota operations answered from the session mail
# data, on real Maildir trees in the sandbox.
halvo_test(session_mail_quota_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_mail_quota_test.cpp
  LIBS halvo_split_session halvo_mail
  SANDBOX)
