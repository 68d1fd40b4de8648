#ifndef HALVO_MAIL_AUTHDB_CIPHER_HALVO_CIPHER_H
#define HALVO_MAIL_AUTHDB_CIPHER_HALVO_CIPHER_H

// The process-wide registry of named ciphers and the text form of an
// enciphered value, "$<cipher name>$<IV in base64>$<data in base64>".
//
// A cipher name is an EVP cipher name, optionally followed by ":" and options;
// "PKCS" among the options selects PKCS#7 padding, without it the data is
// filled with zero bytes to a whole block. Every registered cipher makes a
// fresh random IV (RAND_bytes) for each encryption. Each name is registered
// once with a reference count: callers bracket their use with
// halvo_cipher_init and halvo_cipher_cleanup.
//
// Failures give 0 or null. halvo_cipher_init and halvo_cipher_cleanup log the
// reason through halvo_log; the others log nothing and leave errno where the
// failing step set it (EINVAL for a null argument). Neither keys nor texts are
// ever logged; the key read buffer and the plain buffers of the registered
// ciphers are wiped after use, and a deciphered text returned here is the
// caller's to wipe. Nothing ends the process.
//
// Not thread-safe: the registry and the ciphers' buffers and IVs are shared
// by the whole process, unlocked.

#include "mail/authdb/cipher/symmetric_cipher.h"

#ifdef __cplusplus
extern "C" {
#endif

// The text form: name, IV text, data text.
#define CIPHER_TEXT_FORMAT "$%s$%s$%s"

// Registers the cipher `name` with a key of the cipher's key length read from
// the first bytes of the file at key_path, or adds a reference to the entry
// of that exact name. 1 on success, 0 after logging the reason; a failure
// leaves no entry behind. Loads OpenSSL's cipher table and registers an exit
// handler that cleans up the entries left at exit, once per process.
int halvo_cipher_init(const char *name, const char *key_path);
// Drops one reference: 0 while others remain; 1 when the entry was destroyed,
// or was not registered or could not be destroyed cleanly (these two logged at
// LOG_INFO).
int halvo_cipher_cleanup(const char *name);

// A new text of the text form of plain under the registered cipher `name`
// (at most its first 31 characters count), with a fresh IV; or null.
char *halvo_cipher_encrypt(const char *name, const char *plain);
// The same with a spec "$<name>" or "$<name>$<IV in base64>": with an IV text
// that IV is used (and appears as given in the result) instead of a random
// one. Null for a null argument (errno EINVAL), a name not registered, an IV
// text that does not decode to a whole IV, or a failed encryption.
char *halvo_cipher_crypt(const char *plain, const char *spec);
// A new copy of the plain text of a text of the text form, or null: for a
// null text (errno EINVAL), a text that does not begin with "$", a cipher not
// registered, a missing data part, an IV part that does not decode to a whole
// IV, a failed decryption (a wrong key or a damaged text almost always fails
// the padding check) and an empty result. An empty IV part, or any IV part
// when the cipher's random-IV flag is off, keeps the IV of the cipher's
// previous operation.
char *halvo_cipher_decrypt(const char *text);

// The cipher object of the registered cipher `name`, or null (also for null).
symmetric_cipher *cipher_context(const char *name);
// Splits a text of the text form in place (text is the caller's copy): the
// name runs from after the first "$" to the next "$", the data part follows
// the last "$", the IV part lies between; with only two "$" the IV part and
// the data part are one and the same text. A text that does not begin with
// "$" sets all three to null, and so does a null text; a text with a single
// "$" gives the name alone.
void cipher_split_text(char *text, char **name, char **iv, char **data);
// 1 when the base64 text decodes and is set as the cipher's IV, else 0.
int cipher_set_iv_base64(symmetric_cipher *cipher, const char *text);

#ifdef __cplusplus
}
#endif

#endif
