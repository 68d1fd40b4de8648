# mxinit in the sandbox on Debian's stock Postfix configuration, with the
# real postconf, postmap, postalias and postfix: the program itself, which
# stops where the mail server type is read from mxadm-server's feature report
# (a program not built yet), and the steps of its pass run with the type
# Postfix given, checked by "postfix check", "postfix start", "postconf -n"
# and "postconf -M". The panel database of the MariaDB fixture answers the
# domain-alias lookups (with nothing), as it does on a panel host. Longer
# than 20 s may be under load: the pass (some sixty runs of postconf, postmap
# and postalias, each of which waits until main.cf is a second old after the
# one write of each pass half) runs seven times, with the MariaDB fixture's
# start and one start and stop of the Postfix master; about 18 s on 8 cores.
halvo_test(mxinit_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mxinit_test.cpp
  LIBS mxinit_sequence halvo_authdb
  SANDBOX SANDBOX_OPTIONS --net --mariadb)
target_compile_definitions(mxinit_test PRIVATE HALVO_MXINIT="$<TARGET_FILE:mxinit>")
add_dependencies(mxinit_test mxinit)
