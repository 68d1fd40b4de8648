halvo_fuzz_target(cipher_text LIBS halvo_cipher OpenSSL::Crypto)
