# mxinit in the sandbox on Debian's stock Postfix configuration, with the
# real postconf, postmap, postalias and postfix: the program itself, which
# stops where the mail server type is read from mxadm-server's feature report
# while mxadm-server is not installed, and configures Postfix once the
# install step has put it in place; and the steps of its pass run with the type
# Postfix given, checked by "postfix check", "postfix start", "postconf -n"
# and "postconf -M". The panel database of the MariaDB fixture answers the
# domain-alias lookups (with nothing), as it does on a panel host.
halvo_test(mxinit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxinit_test.cpp
  LIBS mxinit_sequence halvo_authdb
  GOLDEN ${CMAKE_CURRENT_LIST_DIR}/golden
  SANDBOX SANDBOX_OPTIONS --net --mariadb)
target_compile_definitions(mxinit_test PRIVATE HALVO_MXINIT="$<TARGET_FILE:mxinit>"
  HALVO_CMAKE="${CMAKE_COMMAND}" HALVO_BUILD_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(mxinit_test mxinit mxadm-server)
