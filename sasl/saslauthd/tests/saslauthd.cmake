# halvo_saslauthd started as the Postfix master starts it, with the real
# testsaslauthd and our own client; the daemon's syslog lines come from the
# sandbox's catcher.
# The crypt() calls of the daemon are counted by a library preloaded in
# front of libcrypt.
add_library(saslauthd_crypt_recorder SHARED ${CMAKE_CURRENT_LIST_DIR}/crypt_recorder.cpp)
target_link_libraries(saslauthd_crypt_recorder PRIVATE ${CMAKE_DL_LIBS})
halvo_test(saslauthd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/saslauthd_test.cpp
  LIBS halvo_authdb ${CRYPT_LIBRARY} SQLite::SQLite3 OpenSSL::Crypto
  SANDBOX
  SANDBOX_OPTIONS --syslog)
target_compile_definitions(saslauthd_test PRIVATE HALVO_SASLAUTHD="$<TARGET_FILE:halvo_saslauthd>"
  HALVO_CRYPT_RECORDER="$<TARGET_FILE:saslauthd_crypt_recorder>")
add_dependencies(saslauthd_test halvo_saslauthd saslauthd_crypt_recorder)

# The time limits (per quiet client, for the daemon), shortened to seconds
# by the daemon's test variables.
halvo_test(saslauthd_idle_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/saslauthd_idle_test.cpp
  LIBS halvo_authdb ${CRYPT_LIBRARY} SQLite::SQLite3 OpenSSL::Crypto
  SANDBOX
  SANDBOX_OPTIONS --syslog
  TIMEOUT 120)
target_compile_definitions(saslauthd_idle_test PRIVATE HALVO_SASLAUTHD="$<TARGET_FILE:halvo_saslauthd>")
add_dependencies(saslauthd_idle_test halvo_saslauthd)

# Under the real Postfix master in a private network: the master starts the
# daemon for smtpd's SASL checks, swaks authenticates on loopback.
halvo_test(saslauthd_master_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/saslauthd_master_test.cpp
  LIBS halvo_authdb ${CRYPT_LIBRARY} SQLite::SQLite3 OpenSSL::Crypto
  SANDBOX
  SANDBOX_OPTIONS --net --syslog)
target_compile_definitions(saslauthd_master_test PRIVATE HALVO_CMAKE="${CMAKE_COMMAND}"
  HALVO_BUILD_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(saslauthd_master_test halvo_saslauthd)

# Benchmark, built but not run by CTest:
#   tests/sandbox/run --syslog -- BUILD/sasl/saslauthd/saslauthd_benchmark [checks]
halvo_benchmark(saslauthd_benchmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/saslauthd_benchmark.cpp
  LIBS halvo_authdb ${CRYPT_LIBRARY} GTest::gtest SQLite::SQLite3 OpenSSL::Crypto)
target_compile_definitions(saslauthd_benchmark PRIVATE HALVO_SASLAUTHD="$<TARGET_FILE:halvo_saslauthd>")
add_dependencies(saslauthd_benchmark halvo_saslauthd)

halvo_test(saslauthd_term_handler_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/term_handler_test.cpp
  LIBS halvo_saslauthd_core)

# The daemon's exception type in the system's one family.
halvo_test(saslauthd_connection_errors_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_errors_test.cpp
  LIBS halvo_saslauthd_core halvo_errors)
