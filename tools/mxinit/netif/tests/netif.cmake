halvo_test(mxinit_netlink_dump_reader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dump_reader_test.cpp
  LIBS halvo_mxinit_netif)
# Interfaces are made in a private network namespace.
halvo_test(mxinit_interfaces_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/interfaces_test.cpp
  LIBS halvo_mxinit_netif
  SANDBOX SANDBOX_OPTIONS --net)
halvo_test(mxinit_ifcfg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ifcfg_test.cpp
  LIBS halvo_mxinit_netif
  SANDBOX)
