# ownerfwd run in the sandbox with the real postmap, on the MariaDB
# fixture's panel database.
halvo_test(ownerfwd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ownerfwd_test.cpp
  LIBS halvo_process halvo_syslib PkgConfig::MARIADB
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX SANDBOX_OPTIONS --mariadb)
target_compile_definitions(ownerfwd_test PRIVATE HALVO_OWNERFWD="$<TARGET_FILE:ownerfwd>")
add_dependencies(ownerfwd_test ownerfwd)
