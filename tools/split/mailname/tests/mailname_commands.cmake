# mxadm-mailname's mailname, mailbox, password, alias and quota commands run
# as the panel runs them, in the sandbox: the session mail data from options,
# from a JSON document waiting on stdin or from one read with --wait-stdin;
# the real postmap, passwd.db and handlers.db through SQLite, the Maildir
# trees with their quotas as deliverquota enforces them.
halvo_test(mxadm_mailname_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailname_commands_test.cpp
  LIBS halvo_mail halvo_process SQLite::SQLite3
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX)
target_compile_definitions(mxadm_mailname_commands_test PRIVATE
  HALVO_MXADM_MAILNAME="$<TARGET_FILE:mxadm-mailname>")
add_dependencies(mxadm_mailname_commands_test mxadm-mailname)
