# The service commands of the real mxadm: master.cf and its disabled twin,
# the init-script calls in order, the status lines, and a real Postfix
# master in a private network that is reloaded only when it has to be.
halvo_test(mxadm_service_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_commands_test.cpp
  LIBS mxadm_commands halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden/service
  SANDBOX
  SANDBOX_OPTIONS --net)
target_compile_definitions(mxadm_service_commands_test PRIVATE HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_service_commands_test mxadm)
