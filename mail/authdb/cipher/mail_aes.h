#ifndef HALVO_MAIL_AUTHDB_CIPHER_MAIL_AES_H
#define HALVO_MAIL_AUTHDB_CIPHER_MAIL_AES_H

// The cipher of the mail passwords in passwd.db: the registered cipher
// MAIL_AES_CIPHER (AES-256-CBC with PKCS#7 padding and a fresh random IV per
// value) under a key of 32 bytes from a key file. An enciphered password is
// "$AES-256-CBC:PKCS$", 24 characters of base64 IV, "$" and 24 characters of
// base64 data for every 16 bytes of padded data.
//
// Results and failures as those of the registry (halvo_cipher.h), which logs
// init and cleanup failures through halvo_log; a deciphered password is the
// caller's, who wipes it before freeing it.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MAIL_AES_CIPHER "AES-256-CBC:PKCS"

// halvo_cipher_init, halvo_cipher_cleanup and halvo_cipher_encrypt with
// MAIL_AES_CIPHER.
int mail_aes_init(const char *key_path);
int mail_aes_cleanup(void);
char *mail_aes_encrypt(const char *plain);
// halvo_cipher_decrypt of a text of the mail cipher; null with errno EINVAL
// for a null text or one without the "$AES-256-CBC:PKCS$" prefix.
char *mail_aes_decrypt(const char *text);

// 1 when text begins with "$AES-256-CBC:PKCS$", else 0 (also for null).
int is_encrypted_with_mail_aes(const char *text);

// Writes a new random key of 32 bytes (RAND_bytes) to buffer; returns 32, or 0
// when size is below 32 (errno EINVAL) or no random bytes could be had.
size_t mail_aes_gen_key(unsigned char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
