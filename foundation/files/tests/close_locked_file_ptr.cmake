# The lock-file close through the handle's address, and the decipher
# routine that the programs carry with it. Lock files live under
# /var/lock/files: run in the sandbox.
halvo_test(mxinit_routines_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/close_locked_file_ptr_test.cpp
  LIBS halvo_files halvo_cipher
  SANDBOX)
