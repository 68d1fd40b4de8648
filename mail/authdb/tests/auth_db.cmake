halvo_test(authdb_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_db_test.cpp
  LIBS halvo_authdb SQLite::SQLite3 OpenSSL::Crypto
  SANDBOX)
halvo_test(authdb_propagation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/alias_propagation_test.cpp
  LIBS halvo_authdb PkgConfig::MARIADB SQLite::SQLite3
  SANDBOX SANDBOX_OPTIONS --mariadb)
