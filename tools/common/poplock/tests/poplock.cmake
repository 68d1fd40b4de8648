# The map lives under /var/spool/postfix: run in the sandbox.
halvo_test(mxinit_poplock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/poplock_test.cpp
  LIBS halvo_tools_poplock
  SANDBOX)

halvo_test(mxinit_poplock_record_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/poplock_record_test.cpp
  LIBS halvo_tools_poplock)
