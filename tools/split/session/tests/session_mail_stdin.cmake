# Each way the session mail data reach a command, through a probe tool
# run as a program.
add_executable(session_mail_probe ${CMAKE_CURRENT_LIST_DIR}/session_mail_probe.cpp)
target_link_libraries(session_mail_probe PRIVATE halvo_split_session halvo_split_frame halvo_split_options)

halvo_test(session_mail_stdin_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_mail_stdin_test.cpp
  LIBS halvo_process)
target_compile_definitions(session_mail_stdin_test PRIVATE
  HALVO_SESSION_PROBE="$<TARGET_FILE:session_mail_probe>")
add_dependencies(session_mail_stdin_test session_mail_probe)
