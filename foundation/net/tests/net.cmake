halvo_test(net_addresses_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_test.cpp
  LIBS halvo_net)
