# The whole system end to end, installed in the sandbox with a private
# network, the panel's MariaDB and a syslog catcher (a few seconds; the
# checks after a change poll until Postfix's daemons see it).
halvo_script_test(mail_server_e2e
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mail_server.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
  SANDBOX SANDBOX_OPTIONS --net --mariadb --syslog)
