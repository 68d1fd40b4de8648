halvo_test(mail_handlers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mail_handlers_test.cpp
  LIBS halvo_handlersdb halvo_process SQLite::SQLite3
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden/mail_handlers
  SANDBOX)
target_compile_definitions(mail_handlers_test PRIVATE HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mail_handlers_test mxadm)
