# Mailnames with the real postmap and the panel database of the MariaDB
# fixture: records, trees, .qmail files and quotas; removals, renames with
# their undos under a stand-in postmap; mail aliases, redirects, batch forms.
halvo_test(mail_mailname_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mailname_manager_test.cpp
  LIBS halvo_mail PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)
