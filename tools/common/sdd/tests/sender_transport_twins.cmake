# The sender-dependent transport commands of the real mxadm and mxadm-domain,
# one table of cases run over both programs: per-address services in
# master.cf as the real postconf reads them, the records of the real
# postmap, and the restart of a real Postfix master in a private network.
# Each program's cases are an entry of their own.
halvo_test(mxadm_sender_transport_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sender_transport_twins_test.cpp
  LIBS halvo_tools_sdd halvo_postfix halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX
  SANDBOX_OPTIONS --net
  SPLIT "MxadmDomain/*"
  SPLIT_NAMES mxadm_domain_sender_transport_test)
target_compile_definitions(mxadm_sender_transport_test PRIVATE
  HALVO_MXADM="$<TARGET_FILE:mxadm>"
  HALVO_MXADM_DOMAIN="$<TARGET_FILE:mxadm-domain>")
add_dependencies(mxadm_sender_transport_test mxadm mxadm-domain)
