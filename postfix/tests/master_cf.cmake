# master.cf records, service lines, content operations and the grammar.
halvo_test(postfix_master_cf_grammar_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_cf_grammar_test.cpp
  LIBS halvo_postfix)

# Reading and writing real master.cf files, checked with the real postconf.
halvo_test(postfix_master_cf_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_cf_file_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# The module configuration on Debian's master.cf, with the real postconf.
halvo_test(postfix_master_cf_modules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_cf_modules_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# The module configuration before its first load (a process of its own).
halvo_test(postfix_master_cf_modules_unloaded_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_cf_modules_unloaded_test.cpp
  LIBS halvo_postfix
  SANDBOX)
