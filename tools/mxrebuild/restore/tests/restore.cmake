# The restorer against seeded panel databases of the sandbox's MariaDB
# server, each run in a forked child so that its output can be compared
# whole.
halvo_test(mxrebuild_restore_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entities_restorer_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/server_settings_test.cpp
  LIBS halvo_mxrebuild_restore halvo_syslib
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX SANDBOX_OPTIONS --mariadb)

# The restorer's exception types in the system's one family.
halvo_test(mxrebuild_restore_errors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/restore_errors_test.cpp
  LIBS halvo_mxrebuild_restore)
