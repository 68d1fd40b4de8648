# A program that fails to start a child and reports what ran in it.
add_executable(process_exit_probe ${CMAKE_CURRENT_LIST_DIR}/exit_probe.cpp)
target_link_libraries(process_exit_probe PRIVATE halvo_process)

halvo_test(process_pipeline_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pipeline_test.cpp
  LIBS halvo_process)
target_compile_definitions(process_pipeline_test PRIVATE
  HALVO_EXIT_PROBE="$<TARGET_FILE:process_exit_probe>")
add_dependencies(process_pipeline_test process_exit_probe)

halvo_test(process_catcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/catcher_test.cpp
  LIBS halvo_process)

# The real postmap on the sandbox's private /var/spool/postfix.
halvo_test(process_postmap_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/postmap_test.cpp
  LIBS halvo_process
  SANDBOX)

halvo_test(process_destructor_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/destructor_test.cpp
  LIBS halvo_process)
