# The SMTP access policy on main.cf and the blacklists table, with the real
# postconf, postmap and "postfix check".
halvo_test(mail_smtp_access_policy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/smtp_access_policy_test.cpp
  LIBS halvo_mail
  SANDBOX)
