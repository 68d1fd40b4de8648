/*
 * Runs one OpenSSL EVP cipher over buffers that a symmetric_cipher object owns and reuses. A
 * caller initialises the object, may replace its cipher and flags, sets the key, then loads a
 * plain or enciphered buffer and runs the matching operation, whose result stays in the other
 * buffer until it is overwritten. Encryption and decryption have separate contexts, created on
 * first use, but share the key and the IV. Plain buffers are wiped before they are reused or
 * freed, and cleanup wipes the object itself.
 */
#include "mail/authdb/cipher/symmetric_cipher.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "foundation/syslib/crypto_library.h"
#include "foundation/syslib/error_log.h"

namespace {

// The zero fill of a cipher without padding is fed from a block of zeros of
// this size.
const int kMaxBlockSize = 32;

// A cipher whose key and IV fit the object's capacities and whose blocks the
// zero fill can complete.
bool cipher_fits(const EVP_CIPHER *cipher)
{
    // The capacities bound the copies into the object's fixed key and IV arrays. A block size of
    // at least 1 is needed because encrypt divides by it.
    return cipher != nullptr && halvo::crypto().EVP_CIPHER_get_key_length(cipher) <= SYMMETRIC_CIPHER_KEY_CAPACITY &&
           halvo::crypto().EVP_CIPHER_get_iv_length(cipher) <= SYMMETRIC_CIPHER_IV_CAPACITY &&
           halvo::crypto().EVP_CIPHER_get_block_size(cipher) >= 1 && halvo::crypto().EVP_CIPHER_get_block_size(cipher) <= kMaxBlockSize;
}

// The false becomes 0 in the functions returning int, so one return statement reports the failure
// and sets errno.
bool fail_invalid()
{
    errno = EINVAL;
    return false;
}

// Makes a buffer hold at least `needed` bytes. The old contents are wiped, not
// kept: every caller writes the buffer anew.
bool reserve(unsigned char **buffer, size_t *capacity, size_t needed)
{
    if (*buffer != nullptr && *capacity >= needed)
        return true;
    // The new buffer is allocated before the old one is given up, so a failed allocation leaves
    // the object with its old buffer and capacity intact.
    unsigned char *grown = static_cast<unsigned char *>(malloc(needed));
    if (grown == nullptr)
        return false;
    if (*buffer != nullptr) {
        explicit_bzero(*buffer, *capacity);
        free(*buffer);
    }
    *buffer = grown;
    *capacity = needed;
    return true;
}

void wipe_plain(symmetric_cipher *object)
{
    // The whole capacity is wiped and not just plain_length, because a decryption that failed
    // midway has written bytes while the length is still 0.
    if (object->plain != nullptr)
        explicit_bzero(object->plain, object->plain_capacity);
    object->plain_length = 0;
}

void release_buffer(unsigned char **buffer, size_t *capacity)
{
    if (*buffer != nullptr) {
        explicit_bzero(*buffer, *capacity);
        free(*buffer);
    }
    *buffer = nullptr;
    *capacity = 0;
}

bool free_context(EVP_CIPHER_CTX *context, int initialised)
{
    if (context == nullptr)
        return true;
    // A failed reset is reported, but the context is freed all the same.
    bool clean = !initialised || halvo::crypto().EVP_CIPHER_CTX_reset(context) == 1;
    halvo::crypto().EVP_CIPHER_CTX_free(context);
    return clean;
}

bool length_fits(size_t length, const char *which)
{
    // EVP calls take lengths as int. INT_MAX itself is refused too, which leaves room for the NUL
    // added to every buffer.
    if (length < static_cast<size_t>(INT_MAX))
        return true;
    halvo_log(LOG_WARNING,
              "Attempt to feed into symmetric cipher more %s data (%zu bytes) than it's designed to handle.",
              which, length);
    return fail_invalid();
}

// Readies a context for the next operation: the first time (and after a new
// key) with cipher, key and IV, afterwards with the current IV only.
bool prepare_context(symmetric_cipher *object, EVP_CIPHER_CTX **context, int *initialised, int encrypt)
{
    if (*context == nullptr) {
        *context = halvo::crypto().EVP_CIPHER_CTX_new();
        if (*context == nullptr)
            return false;
    }
    // The flag is set only after a successful full setup, so a failed one is repeated in full next
    // time. Later calls pass a null cipher and key, which makes OpenSSL keep those it has and
    // start again from the given IV.
    if (!*initialised) {
        if (halvo::crypto().EVP_CipherInit_ex(*context, object->cipher, nullptr, object->key, object->iv, encrypt) != 1)
            return false;
        *initialised = 1;
    } else if (halvo::crypto().EVP_CipherInit_ex(*context, nullptr, nullptr, nullptr, object->iv, encrypt) != 1) {
        return false;
    }
    // Applied on every call, as the flags are a plain field that callers may change between
    // operations.
    return halvo::crypto().EVP_CIPHER_CTX_set_padding(*context, (object->flags & SYMMETRIC_CIPHER_NO_PADDING) ? 0 : 1) == 1;
}

bool encrypt(symmetric_cipher *object)
{
    const int block = halvo::crypto().EVP_CIPHER_get_block_size(object->cipher);
    if (object->plain_length > INT_MAX - 2 * block)
        return fail_invalid();
    // The output grows by one block at most: with 16-byte blocks, 16 plain bytes under PKCS
    // padding become 32, and 16 + 16 + 1 = 33 leaves just enough for the NUL.
    if (!reserve(&object->encrypted, &object->encrypted_capacity,
                 static_cast<size_t>(object->plain_length) + block + 1))
        return false;
    const int iv_length = halvo::crypto().EVP_CIPHER_get_iv_length(object->cipher);
    // Must come before prepare_context, which hands the IV to the context. The IV stays in the
    // object, where symmetric_cipher_get_iv finds it for the caller to store.
    if ((object->flags & SYMMETRIC_CIPHER_RANDOM_IV) && iv_length > 0 &&
        halvo::crypto().RAND_bytes(object->iv, iv_length) != 1)
        return false;
    if (!prepare_context(object, &object->encrypt_context, &object->encrypt_context_initialised, 1))
        return false;

    EVP_CIPHER_CTX *context = object->encrypt_context;
    unsigned char *out = object->encrypted;
    int total = 0;
    int written = 0;
    if (object->plain_length > 0) {
        if (halvo::crypto().EVP_EncryptUpdate(context, out, &written, object->plain, object->plain_length) != 1)
            return false;
        total += written;
    }
    const int rest = object->plain_length % block;
    // Without padding EVP_EncryptFinal_ex fails on a partial block, so zeros complete it: with
    // 16-byte blocks, 20 bytes get 12 zeros, 16 bytes get none and an empty text gets a whole
    // block of 16.
    if ((object->flags & SYMMETRIC_CIPHER_NO_PADDING) && (object->plain_length == 0 || rest != 0)) {
        static const unsigned char zeros[kMaxBlockSize] = {};
        if (halvo::crypto().EVP_EncryptUpdate(context, out + total, &written, zeros, block - rest) != 1)
            return false;
        total += written;
    }
    if (halvo::crypto().EVP_EncryptFinal_ex(context, out + total, &written) != 1)
        return false;
    total += written;
    // Stored only on success. encrypt_symmetric set the length to 0 beforehand, so after a failure
    // symmetric_cipher_get_encrypted gives null.
    object->encrypted_length = total;
    out[total] = '\0';
    return true;
}

bool decrypt(symmetric_cipher *object)
{
    const int block = halvo::crypto().EVP_CIPHER_get_block_size(object->cipher);
    if (!reserve(&object->plain, &object->plain_capacity,
                 static_cast<size_t>(object->encrypted_length) + block + 1))
        return false;
    if (!prepare_context(object, &object->decrypt_context, &object->decrypt_context_initialised, 0))
        return false;

    EVP_CIPHER_CTX *context = object->decrypt_context;
    unsigned char *out = object->plain;
    int total = 0;
    int written = 0;
    if (object->encrypted_length > 0) {
        if (halvo::crypto().EVP_DecryptUpdate(context, out, &written, object->encrypted, object->encrypted_length) != 1)
            return false;
        total += written;
    }
    // With padding on, the last block is held back until this call, which checks and removes the
    // padding. A 20-byte text enciphered to 32 bytes yields 16 bytes from the update and 4 here; a
    // partial block or bad padding fails.
    if (halvo::crypto().EVP_DecryptFinal_ex(context, out + total, &written) != 1)
        return false;
    total += written;
    object->plain_length = total;
    out[total] = '\0';
    return true;
}

}  // namespace

extern "C" {

void symmetric_cipher_init(symmetric_cipher *object)
{
    // Overwrites the object without freeing anything, so an object in use must go through
    // symmetric_cipher_cleanup first.
    memset(object, 0, sizeof *object);
    // Without the library the object has no cipher, and every operation on
    // it fails as on an unusable cipher.
    const halvo::CryptoLibrary *library = halvo::crypto_library();
    if (library == nullptr)
        halvo_log(LOG_ERR, "Unable to load OpenSSL's libcrypto: %s", halvo::crypto_library_error());
    object->cipher = library != nullptr ? library->EVP_aes_256_cbc() : nullptr;
    object->flags = SYMMETRIC_CIPHER_RANDOM_IV;
}

int symmetric_cipher_cleanup(symmetric_cipher *object)
{
    if (object == nullptr)
        return 1;
    bool clean = free_context(object->encrypt_context, object->encrypt_context_initialised);
    // The call stands before "&& clean" so that the second context is freed even when the first
    // did not reset properly.
    clean = free_context(object->decrypt_context, object->decrypt_context_initialised) && clean;
    release_buffer(&object->plain, &object->plain_capacity);
    release_buffer(&object->encrypted, &object->encrypted_capacity);
    // Removes the key and IV and also nulls the pointers: a second cleanup finds nothing to free,
    // and later operations fail for want of a cipher.
    explicit_bzero(object, sizeof *object);
    return clean ? 1 : 0;
}

int symmetric_cipher_set_key(symmetric_cipher *object, const unsigned char *bytes, size_t length)
{
    if (object == nullptr || bytes == nullptr || !cipher_fits(object->cipher))
        return fail_invalid();
    const size_t key_length = halvo::crypto().EVP_CIPHER_get_key_length(object->cipher);
    // A longer input is accepted and only its first key_length bytes are used.
    if (length < key_length)
        return fail_invalid();
    memcpy(object->key, bytes, key_length);
    // The contexts hold the old key: the next operation sets them up anew.
    object->encrypt_context_initialised = 0;
    object->decrypt_context_initialised = 0;
    return 1;
}

int symmetric_cipher_set_iv(symmetric_cipher *object, const unsigned char *bytes, size_t length)
{
    if (object == nullptr || !cipher_fits(object->cipher))
        return fail_invalid();
    const size_t iv_length = halvo::crypto().EVP_CIPHER_get_iv_length(object->cipher);
    // A cipher without an IV, such as one in ECB mode, accepts null bytes and length 0.
    if (length < iv_length || (bytes == nullptr && iv_length > 0))
        return fail_invalid();
    if (iv_length > 0)
        memcpy(object->iv, bytes, iv_length);
    // Unlike a new key, a new IV needs no fresh context setup, since prepare_context passes the IV
    // each time.
    return 1;
}

int symmetric_cipher_set_plain(symmetric_cipher *object, const char *text)
{
    if (object == nullptr || text == nullptr)
        return fail_invalid();
    const size_t length = strlen(text);
    if (!length_fits(length, "plain"))
        return 0;
    // Wiped even when the buffer is big enough to be reused, or the tail of a longer earlier text
    // would remain behind the new one.
    wipe_plain(object);
    if (!reserve(&object->plain, &object->plain_capacity, length + 1))
        return 0;
    memcpy(object->plain, text, length + 1);
    object->plain_length = static_cast<int>(length);
    return 1;
}

int symmetric_cipher_set_encrypted(symmetric_cipher *object, const unsigned char *bytes, size_t length)
{
    if (object == nullptr || (bytes == nullptr && length > 0))
        return fail_invalid();
    if (!length_fits(length, "encrypted"))
        return 0;
    // Cleared first, so a failed allocation does not leave the old length pointing at stale data.
    object->encrypted_length = 0;
    if (!reserve(&object->encrypted, &object->encrypted_capacity, length + 1))
        return 0;
    if (length > 0)
        memcpy(object->encrypted, bytes, length);
    object->encrypted[length] = '\0';
    object->encrypted_length = static_cast<int>(length);
    return 1;
}

void symmetric_cipher_clear_plain(symmetric_cipher *object)
{
    if (object != nullptr)
        wipe_plain(object);
}

const char *symmetric_cipher_get_plain(const symmetric_cipher *object)
{
    // The length is 0 for a text never set, wiped or empty, and the caller gets null for all
    // three. Otherwise the pointer goes to the object's own buffer and lasts only until that is
    // wiped or replaced.
    if (object == nullptr || object->plain_length == 0)
        return nullptr;
    return reinterpret_cast<const char *>(object->plain);
}

const unsigned char *symmetric_cipher_get_encrypted(const symmetric_cipher *object, size_t *length)
{
    // On a null result *length is left untouched.
    if (object == nullptr || length == nullptr || object->encrypted_length == 0)
        return nullptr;
    *length = static_cast<size_t>(object->encrypted_length);
    return object->encrypted;
}

const unsigned char *symmetric_cipher_get_iv(const symmetric_cipher *object, size_t *length)
{
    if (object == nullptr)
        return nullptr;
    // An object without a cipher reports length 0 yet still returns a non-null pointer, so callers
    // must go by the length.
    if (length != nullptr)
        *length = object->cipher != nullptr ? halvo::crypto().EVP_CIPHER_get_iv_length(object->cipher) : 0;
    return object->iv;
}

int encrypt_symmetric(symmetric_cipher *object)
{
    // The plain pointer is null until a text was set or a decryption made the buffer; an empty
    // text passes, as its buffer exists.
    if (object == nullptr || object->plain == nullptr || !cipher_fits(object->cipher))
        return fail_invalid();
    object->encrypted_length = 0;
    return encrypt(object) ? 1 : 0;
}

int decrypt_symmetric(symmetric_cipher *object)
{
    if (object == nullptr || object->encrypted == nullptr || !cipher_fits(object->cipher))
        return fail_invalid();
    // Clears the length before the attempt, so even an early failure cannot present the previous
    // text as the new result.
    wipe_plain(object);
    if (decrypt(object))
        return 1;
    // Whatever was deciphered before the failure is no valid text.
    wipe_plain(object);
    return 0;
}

}  // extern "C"
