halvo_test(mxrebuild_decimal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/int_to_decimal_test.cpp
  LIBS halvo_tools_decimal)
