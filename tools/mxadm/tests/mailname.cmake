# The mailname and mailbox commands run as the panel runs them, against real
# postmap tables, passwd.db, handlers.db and mail trees, with the domain data
# from the MariaDB fixture or from stdin lines.
halvo_test(mxadm_mailname_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailname_test.cpp
  LIBS mxadm_commands halvo_process SQLite::SQLite3
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden/mailname
  SANDBOX SANDBOX_OPTIONS --mariadb)
target_compile_definitions(mxadm_mailname_test PRIVATE
  HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_mailname_test mxadm)

# By hand, inside the sandbox (not a CTest entry): "--add-mailbox" for one
# new mailname on a server of 10 mailnames and on one of 100 000 mailnames
# in 10 000 domains.
#   tests/sandbox/run -- BUILD/tools/mxadm/mxadm_add_mailbox_benchmark [rounds]
halvo_benchmark(mxadm_add_mailbox_benchmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/add_mailbox_benchmark.cpp
  LIBS mxadm_commands halvo_process SQLite::SQLite3)
target_compile_definitions(mxadm_add_mailbox_benchmark PRIVATE HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_add_mailbox_benchmark mxadm)
