# mxadm-acl run as the panel runs it, in the sandbox: the blacklists table
# through the real postmap, mynetworks through the real postconf. The help
# texts it shares with mxadm's server commands are mxadm's golden files.
halvo_test(mxadm_acl_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acl_test.cpp
  LIBS halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX)
target_compile_definitions(mxadm_acl_test PRIVATE
  HALVO_MXADM_ACL="$<TARGET_FILE:mxadm-acl>")
add_dependencies(mxadm_acl_test mxadm-acl)
