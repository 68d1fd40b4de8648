# The server-wide commands and the feature report, mxadm run in the sandbox
# with the real postconf, postmap and crontab and the stand-in init scripts.
halvo_test(mxadm_server_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_commands_test.cpp
  LIBS halvo_process halvo_mail_files
  SANDBOX)
target_compile_definitions(mxadm_server_commands_test PRIVATE
  HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_server_commands_test mxadm)
