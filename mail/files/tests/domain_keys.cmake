# DomainKeys key files under the sandbox's /etc/domainkeys, with the owners
# and modes the signer expects.
halvo_test(mail_files_domain_keys_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_keys_test.cpp
  LIBS halvo_mail_files
  SANDBOX)
