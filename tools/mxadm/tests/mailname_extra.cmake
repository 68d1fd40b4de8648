# mxadm's redirect, alias, autoresponder and attachment commands run as the
# panel runs them, against the real postmap, passwd.db and handlers.db, and
# domain aliases from stdin data and from the MariaDB fixture.
halvo_test(mxadm_mailname_extra_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailname_extra_test.cpp
  LIBS mxadm_commands halvo_process SQLite::SQLite3
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden/mailname_extra
  SANDBOX SANDBOX_OPTIONS --mariadb
  TIMEOUT 600)
target_compile_definitions(mxadm_mailname_extra_test PRIVATE HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxadm_mailname_extra_test mxadm)
