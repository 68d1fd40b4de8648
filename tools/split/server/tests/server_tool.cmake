# mxadm-server as the install step puts it in place, run in the sandbox with
# the real postconf and crontab and the stand-in init scripts; the installer's
# reader of the mail server type runs it too. The golden texts it shares with
# mxadm's commands are mxadm's.
halvo_test(mxadm_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/server_tool_test.cpp
  LIBS halvo_process halvo_mail_files
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX)
target_compile_definitions(mxadm_server_test PRIVATE
  HALVO_CMAKE="${CMAKE_COMMAND}"
  HALVO_BUILD_DIR="${PROJECT_BINARY_DIR}"
  HALVO_MXADM_SERVER="${HALVO_PRODUCT_ROOT}/admin/sbin/mxadm-server")
add_dependencies(mxadm_server_test mxadm-server)
