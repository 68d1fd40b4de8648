add_executable(split_tool_probe ${CMAKE_CURRENT_LIST_DIR}/split_tool_probe.cpp)
target_link_libraries(split_tool_probe PRIVATE
  mxadm_domain_commands mxadm_mailname_commands mxadm_server_commands
  mxadm_service_commands mxadm_acl_commands mxadm_responder_commands
  halvo_split_frame halvo_split_options)

# The usage summary is the options framework's text (tests/support/usage_summary.h).
halvo_test(split_frame_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/split_frame_test.cpp
  LIBS halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden)
target_compile_definitions(split_frame_test PRIVATE
  HALVO_SPLIT_PROBE="$<TARGET_FILE:split_tool_probe>")
add_dependencies(split_frame_test split_tool_probe)

# The help words end through halvo::FatalExit, in process.
halvo_test(split_help_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/help_end_test.cpp
  LIBS halvo_split_frame
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden)
