#ifndef HALVO_MAIL_AUTHDB_CIPHER_SYMMETRIC_CIPHER_H
#define HALVO_MAIL_AUTHDB_CIPHER_SYMMETRIC_CIPHER_H

// One symmetric cipher over OpenSSL's EVP interface: its key and IV, a plain
// and an encrypted buffer, and an encrypt and a decrypt context that are set
// up on first use and afterwards only given the next IV.
//
// Functions give 1 for success and 0 for failure (errno EINVAL for a missing
// or too short argument; the EVP failures leave OpenSSL's error queue). The
// only message is the LOG_WARNING of a value too long for the buffers
// (through halvo_log). Keys and texts are never logged. The buffers are wiped
// before they are given back to the allocator, and symmetric_cipher_cleanup
// wipes the key and IV with the rest of the object.
//
// Not thread-safe: one thread at a time may use an object.

#include <stddef.h>

#include <openssl/evp.h>

#ifdef __cplusplus
extern "C" {
#endif

// Flag bits of symmetric_cipher.flags.
enum {
    // A new random IV is made for every encryption (and carried in the text
    // form by the cipher registry).
    SYMMETRIC_CIPHER_RANDOM_IV = 1,
    // No padding: the plain data is filled with zero bytes to a whole block.
    SYMMETRIC_CIPHER_NO_PADDING = 4,
};

enum {
    SYMMETRIC_CIPHER_KEY_CAPACITY = 32,
    SYMMETRIC_CIPHER_IV_CAPACITY = 16,
};

typedef struct symmetric_cipher {
    EVP_CIPHER_CTX *encrypt_context;
    EVP_CIPHER_CTX *decrypt_context;
    int encrypt_context_initialised;
    int decrypt_context_initialised;
    const EVP_CIPHER *cipher;
    unsigned char key[SYMMETRIC_CIPHER_KEY_CAPACITY];
    unsigned char iv[SYMMETRIC_CIPHER_IV_CAPACITY];
    // Owned, each kept with a NUL after its data.
    unsigned char *plain;
    unsigned char *encrypted;
    // Both below 2^31 - 1.
    int plain_length;
    int encrypted_length;
    int flags;
    // The allocated sizes of the two buffers, which only grow.
    size_t plain_capacity;
    size_t encrypted_capacity;
} symmetric_cipher;

// Zeroes the object, sets the cipher to AES-256-CBC and the flags to
// SYMMETRIC_CIPHER_RANDOM_IV.
void symmetric_cipher_init(symmetric_cipher *object);
// Cleans up the contexts, wipes and frees both buffers and zeroes the object.
// 1, or 0 when the cleanup of an initialised context failed; null gives 1.
int symmetric_cipher_cleanup(symmetric_cipher *object);

// The first key-length (IV-length) bytes become the key (IV). A length below
// the cipher's key (IV) length, or a cipher whose key or IV does not fit the
// capacities, gives errno EINVAL and 0. A new key takes effect at the next
// operation, also after earlier ones.
int symmetric_cipher_set_key(symmetric_cipher *object, const unsigned char *bytes, size_t length);
int symmetric_cipher_set_iv(symmetric_cipher *object, const unsigned char *bytes, size_t length);

// Copies a NUL-terminated text into the plain buffer, or length bytes into
// the encrypted buffer. A value of 2^31 - 1 bytes or more gives LOG_WARNING
// "Attempt to feed into symmetric cipher more plain (encrypted) data (<n>
// bytes) than it's designed to handle.", errno EINVAL and 0.
int symmetric_cipher_set_plain(symmetric_cipher *object, const char *text);
int symmetric_cipher_set_encrypted(symmetric_cipher *object, const unsigned char *bytes,
                                   size_t length);

// Wipes the plain buffer and sets the plain length to 0, so that no text is
// left in memory once its user has taken it.
void symmetric_cipher_clear_plain(symmetric_cipher *object);

// The plain text, or null when the plain length is 0.
const char *symmetric_cipher_get_plain(const symmetric_cipher *object);
// The encrypted bytes with their number in *length; null when there are none
// or length is null.
const unsigned char *symmetric_cipher_get_encrypted(const symmetric_cipher *object, size_t *length);
// The IV, its length (the cipher's IV length) in *length when that is not null.
const unsigned char *symmetric_cipher_get_iv(const symmetric_cipher *object, size_t *length);

// Enciphers the plain buffer into the encrypted buffer: with
// SYMMETRIC_CIPHER_RANDOM_IV first a new IV from RAND_bytes (a failure of it
// fails the encryption); with SYMMETRIC_CIPHER_NO_PADDING the data is filled
// with zero bytes to a whole block (a whole block of zeros for an empty text)
// instead of padded. A missing cipher or plain buffer gives errno EINVAL.
int encrypt_symmetric(symmetric_cipher *object);
// Deciphers the encrypted buffer into the plain buffer with the current IV;
// a padding error fails it (the plain buffer is then left empty).
int decrypt_symmetric(symmetric_cipher *object);

#ifdef __cplusplus
}
#endif

#endif
