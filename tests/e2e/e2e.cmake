# The whole system end to end, installed in the sandbox with a private
# network, the panel's MariaDB and a syslog catcher (a few seconds; the
# checks after a change poll until Postfix's daemons see it).
halvo_script_test(mail_server_e2e
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/mail_server.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
  SANDBOX SANDBOX_OPTIONS --net --mariadb --syslog)

# The same system installed and run under root's umask 000 and 077.
foreach(_mask 000 077)
  halvo_script_test(umask_${_mask}_e2e
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/umask.sh ${_mask} ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
    SANDBOX SANDBOX_OPTIONS --net --syslog)
endforeach()

# Root's commands beside other users who plant links, FIFOs and hard links
# in the maps directory and hold the tables' locks (some 15 s of it waits
# out the bound of a lock held, three times).
halvo_script_test(hostile_users_e2e
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/hostile_users.sh ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR}
  SANDBOX SANDBOX_OPTIONS --net --syslog)
