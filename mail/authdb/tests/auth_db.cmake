halvo_test(authdb_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_db_test.cpp
  LIBS halvo_authdb SQLite::SQLite3 OpenSSL::Crypto
  SANDBOX)
halvo_test(authdb_propagation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/alias_propagation_test.cpp
  LIBS halvo_authdb PkgConfig::MARIADB SQLite::SQLite3
  SANDBOX SANDBOX_OPTIONS --mariadb)

# By hand (not a CTest entry): the time and the bytes written of one change
# of passwd.db at 10, 20 000 and 100 000 users.
#   BUILD/mail/authdb/authdb_change_benchmark [rounds] [directory]
halvo_benchmark(authdb_change_benchmark SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_db_change_benchmark.cpp
  LIBS halvo_authdb)

# Root's changes and creation of passwd.db while user postfix, who may write
# the spool directory, renames things of its own over the names root uses
# (name_swapper, run as postfix, watching the directory with inotify).
add_executable(authdb_name_swapper ${CMAKE_CURRENT_LIST_DIR}/name_swapper.cpp)
halvo_test(authdb_hostile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_db_hostile_test.cpp
  LIBS halvo_authdb halvo_process SQLite::SQLite3 OpenSSL::Crypto
  SANDBOX)
target_compile_definitions(authdb_hostile_test PRIVATE HALVO_NAME_SWAPPER="$<TARGET_FILE:authdb_name_swapper>")
add_dependencies(authdb_hostile_test authdb_name_swapper)

# mxinit's passwd.db step (authdb_set_up) under strace: the modes at
# creation, and runs killed at a chown or chmod completed by the next.
add_executable(authdb_set_up ${CMAKE_CURRENT_LIST_DIR}/set_up_helper.cpp)
target_link_libraries(authdb_set_up PRIVATE halvo_authdb)
halvo_test(authdb_set_up_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/auth_db_set_up_test.cpp
  LIBS halvo_authdb halvo_process SQLite::SQLite3 OpenSSL::Crypto
  SANDBOX)
target_compile_definitions(authdb_set_up_test PRIVATE HALVO_AUTHDB_SET_UP="$<TARGET_FILE:authdb_set_up>")
add_dependencies(authdb_set_up_test authdb_set_up)
