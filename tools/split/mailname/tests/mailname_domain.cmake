# mxadm-mailname's domain and domain-alias commands and the domain rename,
# run as the panel runs them in the sandbox: the real postmap, passwd.db and
# handlers.db through SQLite, the session mail data from options or from the
# JSON document on stdin.
halvo_test(mxadm_mailname_domain_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailname_domain_test.cpp
  LIBS halvo_postfix halvo_mail halvo_process SQLite::SQLite3
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX)
target_compile_definitions(mxadm_mailname_domain_test PRIVATE HALVO_MXADM_MAILNAME="$<TARGET_FILE:mxadm-mailname>")
add_dependencies(mxadm_mailname_domain_test mxadm-mailname)

# Rename plug-ins built here: one whose service renames (it notes each call
# in a log), one that fails, one that crashes, one without the entry point.
set(rename_plugin_log /tmp/rename-plugin.log)
foreach(plugin succeeds fails crashes without_entry)
  add_library(rename_plugin_${plugin} MODULE ${CMAKE_CURRENT_LIST_DIR}/plugins/rename_${plugin}.c)
  set_target_properties(rename_plugin_${plugin} PROPERTIES PREFIX "")
endforeach()
target_compile_definitions(rename_plugin_succeeds PRIVATE RENAME_PLUGIN_LOG="${rename_plugin_log}")

halvo_test(mxadm_mailname_rename_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailname_rename_test.cpp
  LIBS halvo_postfix halvo_mail halvo_process SQLite::SQLite3
  SANDBOX)
target_compile_definitions(mxadm_mailname_rename_test PRIVATE
  HALVO_MXADM_MAILNAME="$<TARGET_FILE:mxadm-mailname>"
  RENAME_PLUGIN_LOG="${rename_plugin_log}"
  RENAME_PLUGIN_SUCCEEDS="$<TARGET_FILE:rename_plugin_succeeds>"
  RENAME_PLUGIN_FAILS="$<TARGET_FILE:rename_plugin_fails>"
  RENAME_PLUGIN_CRASHES="$<TARGET_FILE:rename_plugin_crashes>"
  RENAME_PLUGIN_WITHOUT_ENTRY="$<TARGET_FILE:rename_plugin_without_entry>")
add_dependencies(mxadm_mailname_rename_test mxadm-mailname rename_plugin_succeeds rename_plugin_fails
  rename_plugin_crashes rename_plugin_without_entry)

# A domain alias as the real Postfix serves it: the master in a private
# network, asked by swaks, after mxadm-mailname's and mxadm's alias commands.
halvo_test(mxadm_mailname_alias_smtp_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailname_alias_smtp_test.cpp
  LIBS halvo_postfix halvo_mail halvo_process SQLite::SQLite3
  SANDBOX
  SANDBOX_OPTIONS --net)
target_compile_definitions(mxadm_mailname_alias_smtp_test PRIVATE
  HALVO_MXADM_MAILNAME="$<TARGET_FILE:mxadm-mailname>"
  HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_mailname_alias_smtp_test mxadm-mailname mxadm)
