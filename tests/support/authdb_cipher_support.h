#ifndef HALVO_TESTS_SUPPORT_AUTHDB_CIPHER_SUPPORT_H
#define HALVO_TESTS_SUPPORT_AUTHDB_CIPHER_SUPPORT_H

// Stored forms of passwd.db passwords made with EVP and base64 alone, as
// another process holding a key would store them. Tests that use these link
// OpenSSL's libcrypto.

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include <openssl/evp.h>

#include "mail/authdb/cipher/base64.h"

namespace authdb_test {

// "$AES-256-CBC:PKCS$" + base64 IV + "$" + base64 data of plain enciphered
// under key with a fixed IV; with padding false the data is plain as it
// stands (a whole number of blocks), else PKCS#7-padded. "cannot encipher"
// when EVP refuses.
inline std::string encipheredUnder(const std::string &key, const std::string &plain, bool padding = true)
{
    const unsigned char iv[16] = {7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1};
    std::string out(plain.size() + 16, '\0');
    int length = 0;
    int tail = 0;
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&out[0]);
    EVP_CIPHER_CTX *context = EVP_CIPHER_CTX_new();
    const bool done =
        context != nullptr && key.size() == 32 &&
        EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char *>(key.data()),
                           iv) == 1 &&
        EVP_CIPHER_CTX_set_padding(context, padding ? 1 : 0) == 1 &&
        EVP_EncryptUpdate(context, bytes, &length, reinterpret_cast<const unsigned char *>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context, bytes + length, &tail) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!done)
        return "cannot encipher";
    char *iv_text = b64_encode(iv, sizeof iv);
    char *data_text = b64_encode(bytes, static_cast<size_t>(length + tail));
    const std::string text = std::string("$AES-256-CBC:PKCS$") + iv_text + "$" + data_text;
    free(iv_text);
    free(data_text);
    return text;
}

// A value of the stored form that the key in keyFile never deciphers: one
// block enciphered without padding whose deciphered last byte is 0, which
// PKCS#7 padding never ends with. (A value enciphered under some other key
// would decipher, to bytes that merely look like padding, about once in 256
// keys.) "cannot encipher" when the key file cannot be read.
inline std::string undecipherableUnder(const std::string &keyFile)
{
    std::ifstream file(keyFile, std::ios::binary);
    std::string key(std::istreambuf_iterator<char>(file), {});
    if (key.size() > 32)
        key.resize(32);
    return encipheredUnder(key, std::string(16, '\0'), false);
}

}  // namespace authdb_test

#endif
