# mxadm-domain run as the panel runs it, in the sandbox: the policy commands
# with the session mail data from options or from the JSON document on stdin
# and the real postmap; DomainKeys keys below /etc/domainkeys.
halvo_test(mxadm_domain_tool_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_tool_test.cpp
  LIBS halvo_postfix halvo_mail halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX)
target_compile_definitions(mxadm_domain_tool_test PRIVATE HALVO_MXADM_DOMAIN="$<TARGET_FILE:mxadm-domain>")
add_dependencies(mxadm_domain_tool_test mxadm-domain)

