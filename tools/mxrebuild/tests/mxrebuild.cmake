# mxrebuild run whole in the sandbox, on seeded panel databases of the
# MariaDB fixture, with the real postmap and postconf.
halvo_test(mxrebuild_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxrebuild_test.cpp
  LIBS halvo_process halvo_syslib PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)
target_compile_definitions(mxrebuild_test PRIVATE HALVO_MXREBUILD="$<TARGET_FILE:mxrebuild>"
  HALVO_PANEL_SEEDS="${CMAKE_CURRENT_LIST_DIR}/../bench/panels")
add_dependencies(mxrebuild_test mxrebuild)

# mxrebuild against the reference outputs in reference/ (made by
# make-reference.sh from an earlier build of the restore).
halvo_test(mxrebuild_reference_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxrebuild_reference_test.cpp
  LIBS halvo_process halvo_syslib PkgConfig::MARIADB OpenSSL::Crypto
  SANDBOX SANDBOX_OPTIONS --mariadb)
target_compile_definitions(mxrebuild_reference_test PRIVATE HALVO_MXREBUILD="$<TARGET_FILE:mxrebuild>"
  HALVO_REFERENCE_DIR="${CMAKE_CURRENT_LIST_DIR}/reference")
add_dependencies(mxrebuild_reference_test mxrebuild)

# mxrebuild while mxadm adds domains and mailnames.
halvo_test(mxrebuild_additions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxrebuild_additions_test.cpp
  LIBS halvo_process halvo_syslib PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --mariadb)
target_compile_definitions(mxrebuild_additions_test PRIVATE HALVO_MXREBUILD="$<TARGET_FILE:mxrebuild>"
  HALVO_MXADM="$<TARGET_FILE:mxadm>")
add_dependencies(mxrebuild_additions_test mxrebuild mxadm)

# mxrebuild and the whitelist commands as the real smtpd answers them: the
# Postfix master in the sandbox's private network, the panel in MariaDB.
halvo_test(mxrebuild_smtpd_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/restore_smtpd_test.cpp
  LIBS halvo_process halvo_syslib halvo_postfix halvo_mail PkgConfig::MARIADB
  SANDBOX SANDBOX_OPTIONS --net --mariadb)
target_compile_definitions(mxrebuild_smtpd_test PRIVATE HALVO_MXREBUILD="$<TARGET_FILE:mxrebuild>"
  HALVO_MXADM="$<TARGET_FILE:mxadm>" HALVO_MXADM_ACL="$<TARGET_FILE:mxadm-acl>")
add_dependencies(mxrebuild_smtpd_test mxrebuild mxadm mxadm-acl)
