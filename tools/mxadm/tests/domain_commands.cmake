# The domain commands run as the panel runs them: the real postmap, passwd.db
# and handlers.db through SQLite, the panel data from the MariaDB fixture or
# from stdin lines.
halvo_test(mxadm_domain_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_commands_test.cpp
  LIBS mxadm_commands halvo_process PkgConfig::MARIADB SQLite::SQLite3
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden/domain
  SANDBOX SANDBOX_OPTIONS --mariadb
  # The kill at every record line runs the commands some hundred times: an
  # entry of its own, beside the others.
  SPLIT "DomainCommands.AKillWhileRecordsAreHandedOnLeavesEveryTableOldOrNew"
  TIMEOUT 1200)
target_compile_definitions(mxadm_domain_commands_test PRIVATE HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_domain_commands_test mxadm)

# The real Postfix master in a private network namespace, asked by swaks.
halvo_test(mxadm_domain_commands_smtp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_commands_smtp_test.cpp
  LIBS mxadm_commands halvo_process
  SANDBOX SANDBOX_OPTIONS --net)
target_compile_definitions(mxadm_domain_commands_smtp_test PRIVATE HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_domain_commands_smtp_test mxadm)
