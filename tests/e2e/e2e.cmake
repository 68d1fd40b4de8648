# The whole system end to end, installed in the sandbox with a private
# network, the panel's MariaDB and a syslog catcher. Postfix is stopped and
# started, and each change waits until Postfix's daemons see it: about 20 s
# on 8 cores, most of it Postfix's start and its one-second table checks.
halvo_script_test(mail_server_e2e
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mail_server.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
  SANDBOX SANDBOX_OPTIONS --net --mariadb --syslog)
