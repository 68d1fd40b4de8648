# Domain records with the real postmap: byte-exact records, the bounce
# command run through the shell, domains added, turned off and on and removed
# with alias lists from the MariaDB fixture and from stdin domain data, and
# the host's restore guard against a stand-in postmap that fails on a chosen run.
halvo_test(mail_domain_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_manager_test.cpp
  LIBS halvo_mail PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)

# Domain renames with the real postmap: all tables and the directory, the
# undos of a failed rename under a stand-in postmap that fails on chosen runs.
halvo_test(mail_domain_rename_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/domain_rename_test.cpp
  LIBS halvo_mail PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)
