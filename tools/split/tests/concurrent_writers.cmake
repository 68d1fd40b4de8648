# Eight split-tool processes at once, as the panel runs them, changing
# mynetworks, master.cf with its disabled twin, the sender-transport map and
# the mail tables: every change is there afterwards. The real postconf,
# postmap and a Postfix master in the sandbox's private network. About 60
# tool runs; the timeout bounds the whole run.
halvo_test(split_concurrent_writers_test
  TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/concurrent_writers_test.cpp
  LIBS halvo_tools_sdd halvo_postfix halvo_mail halvo_process SQLite::SQLite3
  SANDBOX
  SANDBOX_OPTIONS --net)
target_compile_definitions(split_concurrent_writers_test PRIVATE
  HALVO_MXADM_ACL="$<TARGET_FILE:mxadm-acl>"
  HALVO_MXADM_SERVICE="$<TARGET_FILE:mxadm-service>"
  HALVO_MXADM_DOMAIN="$<TARGET_FILE:mxadm-domain>"
  HALVO_MXADM_MAILNAME="$<TARGET_FILE:mxadm-mailname>")
add_dependencies(split_concurrent_writers_test mxadm-acl mxadm-service mxadm-domain mxadm-mailname)
