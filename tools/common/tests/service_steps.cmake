# The guard of the Postfix step and the status line that the service
# commands of mxadm and mxadm-service share.
halvo_test(mxadm_service_steps_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/service_steps_test.cpp
  LIBS halvo_tools_common)
