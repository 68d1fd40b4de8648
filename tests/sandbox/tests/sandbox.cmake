halvo_script_test(sandbox_host_untouched
  COMMAND ${PROJECT_SOURCE_DIR}/tests/sandbox/tests/sandbox_host_untouched.sh)
