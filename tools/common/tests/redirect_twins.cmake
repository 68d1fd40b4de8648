# The redirect commands of the real mxadm and mxadm-responder, one table of
# steps run over both programs, in the sandbox: the mailname's .qmail file
# and the rows of the real handlers.db after each run.
halvo_test(mxadm_redirect_twins_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/redirect_twins_test.cpp
  LIBS halvo_mail halvo_process SQLite::SQLite3
  SANDBOX)
target_compile_definitions(mxadm_redirect_twins_test PRIVATE
  HALVO_MXADM="$<TARGET_FILE:mxadm>"
  HALVO_MXADM_RESPONDER="$<TARGET_FILE:mxadm-responder>")
add_dependencies(mxadm_redirect_twins_test mxadm mxadm-responder)
