halvo_test(process_exec_cmd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec_cmd_test.cpp
  LIBS halvo_process)

# popuser exists only in the sandbox; postconf reads the sandbox's Postfix.
halvo_test(process_exec_cmd_sandbox_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exec_cmd_sandbox_test.cpp
  LIBS halvo_process
  SANDBOX)
