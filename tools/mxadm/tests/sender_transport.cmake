# The sender-dependent transport commands of the real mxadm: per-address
# services in master.cf, records of the real postmap, what the real postconf
# reads, and a real Postfix master restarted in a private network.
halvo_test(mxadm_sender_transport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sender_transport_test.cpp
  LIBS mxadm_commands halvo_process
  SANDBOX
  SANDBOX_OPTIONS --net)
target_compile_definitions(mxadm_sender_transport_test PRIVATE HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_sender_transport_test mxadm)
