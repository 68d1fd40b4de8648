# The line filter of the cleanup on its own: no file, no peer.
halvo_test(authexpire_filter_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/timestamp_filter_test.cpp
  LIBS halvo_authexpire)

# The program on a lock map built with the real postmap, in the sandbox
# (the map lives under /var/spool/postfix), with its syslog lines from the
# sandbox's catcher: the installed program with the system clock, and the
# same run with a fixed clock for the deadlines next to it.
halvo_test(authexpire_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/authexpire_test.cpp
  LIBS halvo_authexpire
  SANDBOX
  SANDBOX_OPTIONS --syslog)
target_compile_definitions(authexpire_test PRIVATE HALVO_CMAKE="${CMAKE_COMMAND}"
  HALVO_BUILD_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(authexpire_test authexpire)
