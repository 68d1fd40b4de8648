# The record-line form, postmap's diagnostics and the self-removing text file.
halvo_test(postfix_table_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_text_test.cpp
  LIBS halvo_postfix)

# Additions, removals and rewrites with the real postmap.
halvo_test(postfix_postmap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/postmap_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# postmap's invocations, streams and verdicts, with stand-ins mounted over it.
halvo_test(postfix_postmap_stand_in_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/postmap_stand_in_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# The change batch.
halvo_test(postfix_record_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_cache_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# Element and line filters, and chunks cut into lines.
halvo_test(postfix_filters_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filters_test.cpp
  LIBS halvo_postfix)

# Filtered rewrites of real tables.
halvo_test(postfix_filter_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/filter_table_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# Lookups of chosen keys and of the least key a predicate accepts.
halvo_test(postfix_table_lookup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_lookup_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# By hand, inside the sandbox (not a CTest entry): a whole rewrite of
# 100 000 records timed against postmap building the same text file alone.
#   tests/sandbox/run -- BUILD/postfix/postfix_rewrite_benchmark [rounds]
halvo_benchmark(postfix_rewrite_benchmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/rewrite_benchmark.cpp LIBS halvo_postfix)

# main.cf through the real postconf, and through a stand-in for its
# invocations, verdicts, lock and the main.cf path.
halvo_test(postfix_postconf_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/postconf_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# Eight processes mixing incremental changes and filtered rewrites of one
# real table (a bounded load of a few seconds).
halvo_test(postfix_table_writers_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_writers_load_test.cpp
  LIBS halvo_postfix
  SANDBOX)

# Whole rewrites cut short by a full disk (a small tmpfs on the maps
# directory) and by kill -9 of the rewriting process group: every table
# keeps all of its old records or gets all of its new ones. The kill finds
# a postmap run held where the test stops it by a library preloaded into
# postmap, which is not built with the sanitizers: postmap does not carry
# their runtime.
add_library(held_postmap MODULE ${CMAKE_CURRENT_LIST_DIR}/held_postmap.c)
set_target_properties(held_postmap PROPERTIES PREFIX "" COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")
target_link_libraries(held_postmap PRIVATE ${CMAKE_DL_LIBS})
halvo_test(postfix_table_interruption_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/table_interruption_test.cpp
  LIBS halvo_postfix
  SANDBOX)
target_compile_definitions(postfix_table_interruption_test PRIVATE HALVO_HELD_POSTMAP="$<TARGET_FILE:held_postmap>")
add_dependencies(postfix_table_interruption_test held_postmap)

# Changes in place as the real smtpd meets them, however closely they follow
# each other.
halvo_test(postfix_postmap_smtpd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/postmap_smtpd_test.cpp
  LIBS halvo_postfix
  SANDBOX SANDBOX_OPTIONS --net
  TIMEOUT 1200)
# Its runs must fit two changes and a client into one second: alone, not
# beside tests that load the processors.
set_tests_properties(postfix_postmap_smtpd_test PROPERTIES RUN_SERIAL TRUE)
