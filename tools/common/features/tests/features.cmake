# The version rule of the sender-dependent transport probe.
halvo_test(mxadm_features_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdd_transport_support_test.cpp
  LIBS halvo_tools_features)
