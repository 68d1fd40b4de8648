halvo_test(cipher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cipher_test.cpp
  LIBS halvo_cipher halvo_syslib OpenSSL::Crypto)
