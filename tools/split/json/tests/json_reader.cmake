halvo_test(json_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_reader_test.cpp
  LIBS halvo_split_json)
