# mxadm-responder run as the panel runs it, in the sandbox: the .qmail files,
# the rows of the real handlers.db and the attachment stores after each run.
# The help texts it shares with mxadm's mailname commands are mxadm's golden
# files.
halvo_test(mxadm_responder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/responder_test.cpp
  LIBS halvo_mail halvo_process SQLite::SQLite3
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX)
target_compile_definitions(mxadm_responder_test PRIVATE
  HALVO_MXADM_RESPONDER="$<TARGET_FILE:mxadm-responder>")
add_dependencies(mxadm_responder_test mxadm-responder)
