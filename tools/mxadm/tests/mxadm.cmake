add_executable(mxadm_dispatch_probe ${CMAKE_CURRENT_LIST_DIR}/dispatch_probe.cpp)
target_link_libraries(mxadm_dispatch_probe PRIVATE mxadm_commands)

# The usage summary is the options framework's text (tests/support/usage_summary.h).
halvo_test(mxadm_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxadm_test.cpp
  LIBS mxadm_commands halvo_process
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden)
target_compile_definitions(mxadm_test PRIVATE
  HALVO_MXADM="$<TARGET_FILE:mxadm>"
  HALVO_DISPATCH_PROBE="$<TARGET_FILE:mxadm_dispatch_probe>")
add_dependencies(mxadm_test mxadm mxadm_dispatch_probe)
