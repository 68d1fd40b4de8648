# rostadm and rostsync in the sandbox with the real postmap, the MariaDB
# fixture and stand-ins of the list manager's tools.
halvo_test(rostsync_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rostsync_test.cpp
  LIBS halvo_process halvo_syslib PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)
target_compile_definitions(rostsync_test PRIVATE HALVO_ROSTSYNC="$<TARGET_FILE:rostsync>")
add_dependencies(rostsync_test rostsync)

halvo_test(rostadm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rostadm_test.cpp
  LIBS halvo_process halvo_files halvo_syslib PkgConfig::MARIADB
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX SANDBOX_OPTIONS --mariadb)
target_compile_definitions(rostadm_test PRIVATE HALVO_ROSTADM="$<TARGET_FILE:rostadm>"
                                                HALVO_MAILMAN_STANDIN="${CMAKE_CURRENT_LIST_DIR}/mailman-standin.sh")
add_dependencies(rostadm_test rostadm)

halvo_test(list_status_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/list_status_test.cpp
  LIBS halvo_rostadm)

halvo_test(rostadm_child_runs_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/child_runs_test.cpp
  LIBS halvo_rostadm)
