# master.cf records, service lines, content operations and the grammar.
halvo_test(postfix_master_cf_grammar_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_cf_grammar_test.cpp
  LIBS halvo_postfix)

# Reading and writing real master.cf files, checked with the real postconf.
halvo_test(postfix_master_cf_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/master_cf_file_test.cpp
  LIBS halvo_postfix
  SANDBOX)
