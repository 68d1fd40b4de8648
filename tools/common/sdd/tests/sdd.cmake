# Names, service lines and map records of the sender-dependent transport, and
# the refusal of every text that is no address of its family.
halvo_test(mxadm_sdd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdd_test.cpp
  LIBS halvo_tools_sdd)
