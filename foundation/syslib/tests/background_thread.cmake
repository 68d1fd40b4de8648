# Threads beside the program's own, started with every signal blocked.
halvo_test(syslib_background_thread_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/background_thread_test.cpp
  LIBS halvo_syslib)
