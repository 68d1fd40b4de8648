# root's crontab line through the real crontab(1) on the sandbox's private
# crontab spool, and the kx-remote milter line.
halvo_test(mail_pop_lock_cron_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pop_lock_cron_test.cpp
  LIBS halvo_mail
  SANDBOX)
