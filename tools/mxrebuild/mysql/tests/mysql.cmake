# The wrapper against the sandbox's MariaDB server.
halvo_test(mxrebuild_mysql_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cpp_mysql_test.cpp
  LIBS halvo_mxrebuild_mysql
  SANDBOX SANDBOX_OPTIONS --mariadb)
