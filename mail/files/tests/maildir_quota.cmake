# maildirsize written, read and counted on real Maildir trees, the mailbox
# quotas and sizes, and Courier's deliverquota as the peer that reads the
# quota and appends its usage lines.
halvo_test(mail_files_maildir_quota_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/maildir_quota_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/deliverquota_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/rename_fault.cpp
  LIBS halvo_mail_files
  SANDBOX
  # Ten seconds each (a rebuild pauses between its attempts): run beside the rest.
  SPLIT RebuildAttemptsTest.*EveryNameIsTaken RebuildAttemptsTest.*TmpIsALink)

# The domain-level quotas against the panel database of the MariaDB fixture.
halvo_test(mail_files_domain_quota_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_quota_test.cpp
  LIBS halvo_mail_files PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)

# By hand, inside the sandbox (not a CTest entry): maildir_size over a
# Maildir of 100 000 messages timed against du -sb of the same tree.
#   tests/sandbox/run -- BUILD/mail/files/mail_files_maildir_size_benchmark [rounds]
halvo_benchmark(mail_files_maildir_size_benchmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/maildir_size_benchmark.cpp
  LIBS halvo_mail_files)
