halvo_test(idn_conversion_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/idn_test.cpp
  LIBS halvo_idn GTest::gmock)

halvo_test(idn_host_fqdn_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_fqdn_test.cpp
  LIBS halvo_idn GTest::gmock
  SANDBOX
  SANDBOX_OPTIONS --net)
