# The mail storage on real directories in the sandbox (the mail root on a
# private tmpfs): trees, owners and modes, removals, renames, quotas and the
# class-based .qmail forms.
halvo_test(mail_storage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_storage_test.cpp
  LIBS halvo_mail
  SANDBOX)

# The same without the user popuser and with a mail root spelt in capitals:
# a program of its own, since it removes popuser and sets the mail root
# before the panel configuration is first read.
halvo_test(mail_storage_without_popuser_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_storage_without_popuser_test.cpp
  LIBS halvo_mail
  NO_GTEST_MAIN
  SANDBOX)

# The quota operations against the panel database of the MariaDB fixture.
halvo_test(mail_storage_quota_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_storage_quota_test.cpp
  LIBS halvo_mail PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)
