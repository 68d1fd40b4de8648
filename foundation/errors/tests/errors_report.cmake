add_executable(errors_fatal_report_probe ${CMAKE_CURRENT_LIST_DIR}/fatal_report_probe.cpp)
target_link_libraries(errors_fatal_report_probe PRIVATE halvo_errors halvo_syslib)

halvo_test(errors_fatal_report_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fatal_report_test.cpp)
target_compile_definitions(errors_fatal_report_test PRIVATE
  HALVO_FATAL_PROBE="$<TARGET_FILE:errors_fatal_report_probe>")
add_dependencies(errors_fatal_report_test errors_fatal_report_probe)

halvo_test(errors_error_stream_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_stream_test.cpp
  LIBS halvo_errors)
