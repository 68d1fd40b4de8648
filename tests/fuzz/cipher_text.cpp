// Reading the enciphered text form: a password enciphered with the mail
// cipher deciphers to itself, a text cut short fails, and any other text gives
// null or a text without harm.

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <openssl/crypto.h>

#include "mail/authdb/cipher/halvo_cipher.h"
#include "mail/authdb/cipher/mail_aes.h"

namespace {

// The IV (base64) of the re-encipherment check.
const char kFixedIvSpec[] = "$" MAIL_AES_CIPHER "$8PHy8/T19vf4+fr7/P3+/w==";

void check(bool condition)
{
    if (!condition)
        abort();
}

void wipe_and_free(char *text)
{
    if (text != nullptr)
        OPENSSL_cleanse(text, strlen(text));
    free(text);
}

// The input as a password: enciphered and deciphered again; cut by one group
// of four characters the text no longer holds whole blocks and must fail.
void password_round_trip(const std::string &password)
{
    char *text = mail_aes_encrypt(password.c_str());
    check(text != nullptr && is_encrypted_with_mail_aes(text));
    const size_t length = strlen(text);
    const size_t padded = (password.size() / 16 + 1) * 16;
    check(length == 18 + 24 + 1 + (padded + 2) / 3 * 4);

    char *plain = mail_aes_decrypt(text);
    if (password.empty())
        check(plain == nullptr);
    else
        check(plain != nullptr && password == plain);
    wipe_and_free(plain);

    text[length - 4] = '\0';
    check(mail_aes_decrypt(text) == nullptr);
    free(text);
}

// The input as an enciphered text.
void read_text(const std::string &text)
{
    char *plain = halvo_cipher_decrypt(text.c_str());
    if (text[0] != '$')
        check(plain == nullptr);
    if (plain != nullptr && plain[0] != '\0') {
        // Whatever deciphered enciphers and deciphers to itself.
        char *again = halvo_cipher_crypt(plain, kFixedIvSpec);
        check(again != nullptr);
        char *back = halvo_cipher_decrypt(again);
        check(back != nullptr && strcmp(back, plain) == 0);
        wipe_and_free(back);
        free(again);
    }
    wipe_and_free(plain);

    errno = 0;
    plain = mail_aes_decrypt(text.c_str());
    if (!is_encrypted_with_mail_aes(text.c_str()))
        check(plain == nullptr && errno == EINVAL);
    wipe_and_free(plain);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The key of the seed texts: the bytes 0 to 31.
    unsigned char key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<unsigned char>(i);
    char path[] = "/tmp/cipher_text_key.XXXXXX";
    int fd = mkstemp(path);
    check(fd >= 0 && write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key));
    close(fd);
    check(mail_aes_init(path) == 1);
    unlink(path);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string text = input.c_str();
    password_round_trip(text);
    read_text(text);
    return 0;
}
