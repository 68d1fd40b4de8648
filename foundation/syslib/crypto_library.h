#ifndef HALVO_FOUNDATION_SYSLIB_CRYPTO_LIBRARY_H
#define HALVO_FOUNDATION_SYSLIB_CRYPTO_LIBRARY_H

// OpenSSL's libcrypto ("libcrypto.so.3"), opened on first use (see
// shared_library.h): the programs do not link it, so one that never ciphers
// starts without the library and its start-up work. Every call of the
// library's code goes through the table below, whose members have the
// names and the types of the functions in OpenSSL's own headers.
//
// crypto_library() opens the library on its first call and returns the
// table, or null when the library or one of the functions cannot be found;
// crypto_library_error() then tells why. Code that holds an object the
// library made (a cipher, a context) may use the table without checking:
// the object exists only because the library was loaded. Safe to call from
// several threads; nothing here logs.

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "foundation/syslib/shared_library.h"

#if OPENSSL_VERSION_MAJOR != 3
#error "the library opens libcrypto.so.3: build against OpenSSL 3"
#endif

namespace halvo {

#define HALVO_CRYPTO_CALLS(X)                                                                      \
    X(OPENSSL_init_crypto)                                                                         \
    X(ERR_get_error)                                                                               \
    X(ERR_reason_error_string)                                                                     \
    X(RAND_bytes)                                                                                  \
    X(CRYPTO_memcmp)                                                                               \
    X(EVP_aes_256_cbc)                                                                             \
    X(EVP_get_cipherbyname)                                                                        \
    X(EVP_CIPHER_get_key_length)                                                                   \
    X(EVP_CIPHER_get_iv_length)                                                                    \
    X(EVP_CIPHER_get_block_size)                                                                   \
    X(EVP_CIPHER_CTX_new)                                                                          \
    X(EVP_CIPHER_CTX_reset)                                                                        \
    X(EVP_CIPHER_CTX_free)                                                                         \
    X(EVP_CIPHER_CTX_set_padding)                                                                  \
    X(EVP_CipherInit_ex)                                                                           \
    X(EVP_EncryptUpdate)                                                                           \
    X(EVP_EncryptFinal_ex)                                                                         \
    X(EVP_DecryptUpdate)                                                                           \
    X(EVP_DecryptFinal_ex)

struct CryptoLibrary {
    HALVO_CRYPTO_CALLS(HALVO_SHARED_LIBRARY_MEMBER)
};

const CryptoLibrary *crypto_library();
// The loader's reason after crypto_library() gave null; empty otherwise.
const char *crypto_library_error();
// The table where an object of the library exists (see above).
inline const CryptoLibrary &crypto() { return *crypto_library(); }

}  // namespace halvo

#endif
