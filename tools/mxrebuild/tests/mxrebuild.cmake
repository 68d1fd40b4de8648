# mxrebuild run whole in the sandbox, on seeded panel databases of the
# MariaDB fixture, with the real postmap and postconf.
halvo_test(mxrebuild_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxrebuild_test.cpp
  LIBS halvo_process halvo_syslib PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)
target_compile_definitions(mxrebuild_test PRIVATE HALVO_MXREBUILD="$<TARGET_FILE:mxrebuild>")
add_dependencies(mxrebuild_test mxrebuild)
