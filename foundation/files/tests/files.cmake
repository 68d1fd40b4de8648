# Every test here locks under /var/lock/files or writes below /var, so each
# runs inside the sandbox.
halvo_test(files_locks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/locks_test.cpp
  LIBS halvo_files
  SANDBOX)

halvo_test(files_file_str_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_str_test.cpp
  LIBS halvo_files
  SANDBOX)

halvo_test(files_file_copy_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/file_copy_test.cpp
  LIBS halvo_files
  SANDBOX)

halvo_test(files_tmpfile_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tmpfile_test.cpp
  LIBS halvo_files
  SANDBOX)

halvo_test(files_utilities_sem_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utilities_sem_test.cpp
  LIBS halvo_files
  SANDBOX)

# The lock-file digest against OpenSSL's.
halvo_test(files_md5_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/md5_test.cpp
  LIBS halvo_files OpenSSL::Crypto)

halvo_test(files_replacement_file_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/replacement_file_test.cpp
  LIBS halvo_files
  SANDBOX)

# Root's private directories beside a target, and what killed writers left.
halvo_test(files_private_directory_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/private_directory_test.cpp
  LIBS halvo_files
  SANDBOX)
