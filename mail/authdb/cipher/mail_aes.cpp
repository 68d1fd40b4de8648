/*
 * Binds the cipher registry to the one cipher name used for mail passwords and adds a prefix test
 * and a key generator; mail_aes_init must succeed before texts can be enciphered or deciphered,
 * while the other two work without it.
 */
#include "mail/authdb/cipher/mail_aes.h"

#include <errno.h>
#include <string.h>
#include <syslog.h>

#include "foundation/syslib/crypto_library.h"
#include "foundation/syslib/error_log.h"
#include "mail/authdb/cipher/halvo_cipher.h"

namespace {

const char kMailAesPrefix[] = "$" MAIL_AES_CIPHER "$";

}  // namespace

extern "C" {

int mail_aes_init(const char *key_path)
{
    return halvo_cipher_init(MAIL_AES_CIPHER, key_path);
}

int mail_aes_cleanup(void)
{
    return halvo_cipher_cleanup(MAIL_AES_CIPHER);
}

char *mail_aes_encrypt(const char *plain)
{
    return halvo_cipher_encrypt(MAIL_AES_CIPHER, plain);
}

char *mail_aes_decrypt(const char *text)
{
    // halvo_cipher_decrypt takes the cipher name from the text itself, so without this test a text
    // naming another registered cipher would be deciphered too.
    if (!is_encrypted_with_mail_aes(text)) {
        errno = EINVAL;
        return nullptr;
    }
    return halvo_cipher_decrypt(text);
}

int is_encrypted_with_mail_aes(const char *text)
{
    // Compares 18 characters, without the NUL. The closing "$" keeps out longer names that merely
    // begin the same way.
    return text != nullptr && strncmp(text, kMailAesPrefix, sizeof kMailAesPrefix - 1) == 0 ? 1 : 0;
}

size_t mail_aes_gen_key(unsigned char *buffer, size_t size)
{
    const halvo::CryptoLibrary *library = halvo::crypto_library();
    if (library == nullptr) {
        halvo_log(LOG_ERR, "Unable to load OpenSSL's libcrypto: %s", halvo::crypto_library_error());
        return 0;
    }
    const int key_length = library->EVP_CIPHER_get_key_length(library->EVP_aes_256_cbc());
    // A larger buffer is accepted, but only the first key_length bytes are written.
    if (buffer == nullptr || size < static_cast<size_t>(key_length)) {
        errno = EINVAL;
        return 0;
    }
    if (library->RAND_bytes(buffer, key_length) != 1)
        return 0;
    return static_cast<size_t>(key_length);
}

}  // extern "C"
