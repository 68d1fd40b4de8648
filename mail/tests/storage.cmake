# The mail storage on real directories in the sandbox (the mail root on a
# private tmpfs): trees, owners and modes, removals, renames, quotas and the
# class-based .qmail forms.
halvo_test(mail_storage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_storage_test.cpp
  LIBS halvo_mail
  SANDBOX)
