halvo_test(syslib_panel_db_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_db_connect_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/panel_db_query_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/panel_db_stdin_test.cpp
  LIBS halvo_syslib PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)
