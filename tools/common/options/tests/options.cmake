add_executable(mxadm_option_probe ${CMAKE_CURRENT_LIST_DIR}/option_probe.cpp)
target_link_libraries(mxadm_option_probe PRIVATE halvo_tools_options)

halvo_test(mxadm_options_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
  LIBS halvo_tools_options halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden)
target_compile_definitions(mxadm_options_test PRIVATE
  HALVO_OPTION_PROBE="$<TARGET_FILE:mxadm_option_probe>")
add_dependencies(mxadm_options_test mxadm_option_probe)

# The help and option-error paths end through halvo::FatalExit, in process.
halvo_test(mxadm_options_help_end_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/help_end_test.cpp
  LIBS halvo_tools_options
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden)
