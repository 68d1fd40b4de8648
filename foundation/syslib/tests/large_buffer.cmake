# The buffers of a few megabytes and their allocator.
halvo_test(syslib_large_buffer_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/large_buffer_test.cpp
  LIBS halvo_syslib)
