halvo_test(split_options_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/split_options_test.cpp
  LIBS halvo_split_options)
