# mxadm-service in the sandbox: master.cf and its disabled twin after each
# command, the init-script calls in order (stand-ins for Courier and
# kx-remote, Debian's own script for Postfix), the status lines, and a real
# Postfix master in a private network that is reloaded only when master.cf
# was written while it ran.
halvo_test(mxadm_service_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_tool_test.cpp
  LIBS mxadm_service_commands halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX
  SANDBOX_OPTIONS --net)
target_compile_definitions(mxadm_service_tool_test PRIVATE HALVO_MXADM_SERVICE="$<TARGET_FILE:mxadm-service>")
add_dependencies(mxadm_service_tool_test mxadm-service)
