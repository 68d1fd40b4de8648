halvo_test(syslib_features_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/features_test.cpp
  LIBS halvo_syslib)
