halvo_test(cipher_base64_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp
  LIBS halvo_cipher)
