# How the entity operations hand their batches to the cache, with and
# without the skip of refused records.
halvo_test(mail_entry_batches_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/entry_batches_test.cpp
  LIBS halvo_mail)
