# The fork without an exec and the shell command of the one child starter.
halvo_test(process_spawn_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/spawn_test.cpp
  LIBS halvo_process)
