/*
 * Keeps a linked list of named, reference-counted cipher objects and uses them to turn strings
 * into self-describing enciphered texts and back. A name must be registered with its key file
 * before the crypt and decrypt calls can find it. Those calls split a private copy of their
 * argument, look the name up, run the cipher and convert IV and data through base64. Each entry
 * has a single cipher object, so the IV and buffers left by one call are still there when the next
 * begins.
 */
#include "mail/authdb/cipher/halvo_cipher.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include "foundation/syslib/crypto_library.h"
#include "foundation/syslib/error_log.h"
#include "mail/authdb/cipher/base64.h"

namespace {

// Counts the NUL, so the longest name has 31 characters; the "%.31s" in halvo_cipher_encrypt must
// change along with it.
const size_t kNameCapacity = 32;
// Room for the key bytes read from a key file.
const size_t kKeyReadCapacity = 48;

// The list owns its entries. The cipher object lies inside the entry, so a pointer from
// cipher_context dies with the last reference.
struct halvo_cipher_entry {
    char name[kNameCapacity];
    symmetric_cipher cipher;
    int references;
    halvo_cipher_entry *next;
};

// Newest entry first.
halvo_cipher_entry *registry = nullptr;
// Set only after both the OpenSSL setup and the exit handler succeeded, so a failed attempt is
// tried again at the next registration.
bool cipher_table_loaded = false;

// An entry cleaned up at exit has an empty name and is never found again.
halvo_cipher_entry **find_link(const char *name)
{
    // The result is the address of the pointer that leads to the entry, which lets
    // release_reference unlink the head and a middle entry in the same way. Without a match it is
    // the address of the null at the end of the list.
    halvo_cipher_entry **link = &registry;
    // The test for an empty name is needed because a text such as "$$x" asks for the name "",
    // which would otherwise match a cleaned up entry.
    while (*link != nullptr && ((*link)->name[0] == '\0' || strcmp((*link)->name, name) != 0))
        link = &(*link)->next;
    return link;
}

halvo_cipher_entry *find_entry(const char *name)
{
    // cipher_split_text leaves the name null for a text without a leading "$", and strcmp must not
    // see that.
    return name == nullptr ? nullptr : *find_link(name);
}

// The ciphers still registered at exit give their contexts back before
// OpenSSL itself is torn down (its own exit handler was registered earlier,
// so it runs later). The entries stay in the list, nameless.
void clean_up_at_exit()
{
    for (halvo_cipher_entry *entry = registry; entry != nullptr; entry = entry->next) {
        entry->name[0] = '\0';
        symmetric_cipher_cleanup(&entry->cipher);
    }
}

int flags_for_name(const char *name)
{
    // Only the part after the colon is searched: "AES-256-CBC:PKCS" gives the random IV flag
    // alone, plain "AES-256-CBC" gives the no-padding flag as well.
    const char *options = strchr(name, ':');
    if (options != nullptr && strstr(options + 1, "PKCS") != nullptr)
        return SYMMETRIC_CIPHER_RANDOM_IV;
    return SYMMETRIC_CIPHER_RANDOM_IV | SYMMETRIC_CIPHER_NO_PADDING;
}

// Drops one reference of the entry `name`: 1 when others remain, 0 when the
// entry was destroyed, -1 when there is none, its count was used up or its
// cipher did not clean up.
int release_reference(const char *name)
{
    halvo_cipher_entry **link = find_link(name);
    halvo_cipher_entry *entry = *link;
    if (entry == nullptr || entry->references < 1)
        return -1;
    if (entry->references > 1) {
        --entry->references;
        return 1;
    }
    *link = entry->next;
    // The entry is unlinked before this and freed after it whatever the outcome, so -1 from here
    // still means that the name is gone.
    int clean = symmetric_cipher_cleanup(&entry->cipher);
    free(entry);
    return clean ? 0 : -1;
}

bool load_cipher_table()
{
    if (cipher_table_loaded)
        return true;
    if (halvo::crypto_library() == nullptr) {
        halvo_log(LOG_ERR, "Unable to load OpenSSL's libcrypto: %s", halvo::crypto_library_error());
        return false;
    }
    // The order counts: exit handlers run in reverse order of registration, so with the two calls
    // swapped OpenSSL would be torn down before clean_up_at_exit uses it.
    if (halvo::crypto().OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr) != 1 || atexit(clean_up_at_exit) != 0)
        return false;
    cipher_table_loaded = true;
    return true;
}

// Reads the key into `key`; false after logging.
bool read_key(const char *key_path, unsigned char *key, size_t length)
{
    int fd = open(key_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        halvo_log(LOG_ERR, "Can't read encryption key from '%s': %s (%d)", key_path, strerror(error), error);
        return false;
    }
    errno = 0;
    // One read must deliver the whole key; a partial read is not continued. Bytes of the file
    // after the key are ignored.
    ssize_t got = read(fd, key, length);
    // Saved before close, which may change errno.
    int error = errno;
    close(fd);
    if (got < 0 || static_cast<size_t>(got) != length) {
        // A short read is no failed call: errno 0 would read "Success".
        halvo_log(LOG_ERR, "Failed to read entire encryption key from '%s': %s (%d)", key_path,
                  got < 0 ? strerror(error) : "file shorter than the key", got < 0 ? error : 0);
        return false;
    }
    return true;
}

// Makes a new entry of `name` at the head of the registry with the key of
// the file; false after logging the reason (the final message is the
// caller's). The key bytes are wiped from the read buffer on every path.
bool register_cipher(const char *name, const char *key_path)
{
    const int flags = flags_for_name(name);
    // Bounds the memcpy of the name into the entry further down.
    if (strlen(name) >= kNameCapacity) {
        halvo_log(LOG_ERR, "Unknown encryption cipher: '%s'", name);
        return false;
    }
    if (!load_cipher_table())
        return false;
    char evp_name[kNameCapacity];
    // Cuts the options off, since OpenSSL knows only the bare name: "AES-256-CBC:PKCS" is looked
    // up as "AES-256-CBC".
    snprintf(evp_name, sizeof evp_name, "%.*s", static_cast<int>(strcspn(name, ":")), name);
    const EVP_CIPHER *evp_cipher = halvo::crypto().EVP_get_cipherbyname(evp_name);
    if (evp_cipher == nullptr) {
        halvo_log(LOG_ERR, "Unknown encryption cipher: '%s'", evp_name);
        return false;
    }
    const size_t key_length = halvo::crypto().EVP_CIPHER_get_key_length(evp_cipher);
    // Keeps read_key within the stack buffer below.
    if (key_length > kKeyReadCapacity) {
        halvo_log(LOG_CRIT, "Not enough space supplied to read encryption key data from '%s'", key_path);
        return false;
    }

    unsigned char key[kKeyReadCapacity];
    bool read = read_key(key_path, key, key_length);
    halvo_cipher_entry *entry = nullptr;
    if (read)
        entry = static_cast<halvo_cipher_entry *>(calloc(1, sizeof(halvo_cipher_entry)));
    if (entry == nullptr) {
        explicit_bzero(key, sizeof key);
        return false;
    }
    entry->next = registry;
    registry = entry;
    // Sets defaults, so the flags and the cipher must be assigned after it. The cipher must in
    // turn be in place before the key, because symmetric_cipher_set_key takes the key length from
    // it.
    symmetric_cipher_init(&entry->cipher);
    entry->cipher.flags = flags;
    entry->cipher.cipher = evp_cipher;
    bool keyed = symmetric_cipher_set_key(&entry->cipher, key, key_length) == 1;
    explicit_bzero(key, sizeof key);
    // Count and name are filled in even when the key was refused: the failure path below destroys
    // the entry through release_reference, which finds it by name and needs a count of 1.
    entry->references = 1;
    memcpy(entry->name, name, strlen(name) + 1);
    if (keyed)
        return true;

    halvo_log(LOG_ERR, "Failed to create encryption cipher '%s'. Invalid key or IV length?", name);
    if (release_reference(name) != 0)
        halvo_log(LOG_INFO, "Failed to clean up cipher context after unsuccessfull construction");
    return false;
}

// A new text of the text form, or null.
char *format_text(const char *name, const char *iv_text, const char *data_text)
{
    // The 4 stands for three "$" and the NUL. A 16-character name with 24 characters each of IV
    // and data needs 16 + 24 + 24 + 4 = 68 bytes.
    size_t size = strlen(name) + strlen(iv_text) + strlen(data_text) + 4;
    char *text = static_cast<char *>(malloc(size));
    if (text != nullptr)
        snprintf(text, size, CIPHER_TEXT_FORMAT, name, iv_text, data_text);
    return text;
}

// Enciphers the plain buffer, with the given IV text or a fresh IV, and forms
// the text.
char *encipher(symmetric_cipher *cipher, const char *name, const char *iv_text)
{
    if (iv_text != nullptr && iv_text[0] != '\0') {
        if (!cipher_set_iv_base64(cipher, iv_text))
            return nullptr;
        // With the random IV flag left on, encrypt_symmetric would overwrite the IV just set. The
        // flags are put back before the result is checked, so a failure does not leave the shared
        // cipher altered.
        const int flags = cipher->flags;
        cipher->flags &= ~SYMMETRIC_CIPHER_RANDOM_IV;
        const int encrypted = encrypt_symmetric(cipher);
        cipher->flags = flags;
        if (!encrypted)
            return nullptr;
    } else if (!encrypt_symmetric(cipher)) {
        return nullptr;
    }

    char *fresh_iv_text = nullptr;
    if (iv_text == nullptr || iv_text[0] == '\0') {
        size_t iv_length = 0;
        // Read after the encryption, because that is when the fresh IV is made.
        const unsigned char *iv = symmetric_cipher_get_iv(cipher, &iv_length);
        fresh_iv_text = b64_encode(iv, iv_length);
        if (fresh_iv_text == nullptr)
            return nullptr;
        iv_text = fresh_iv_text;
    }
    char *text = nullptr;
    char *data_text = b64_encode(cipher->encrypted, static_cast<size_t>(cipher->encrypted_length));
    if (data_text != nullptr)
        text = format_text(name, iv_text, data_text);
    // Only the texts made here are freed; a given iv_text points into the caller's copy.
    free(data_text);
    free(fresh_iv_text);
    return text;
}

char *decipher(symmetric_cipher *cipher, const char *iv_text, const char *data_text)
{
    // An IV that is present but cannot be set ends the call, instead of deciphering with whatever
    // IV the object still holds.
    if ((cipher->flags & SYMMETRIC_CIPHER_RANDOM_IV) && iv_text != nullptr && iv_text[0] != '\0' &&
        !cipher_set_iv_base64(cipher, iv_text))
        return nullptr;
    if (data_text == nullptr)
        return nullptr;
    size_t length = 0;
    unsigned char *bytes = b64_decode(data_text, &length);
    if (bytes == nullptr)
        return nullptr;
    const int set = symmetric_cipher_set_encrypted(cipher, bytes, length);
    free(bytes);
    if (!set || !decrypt_symmetric(cipher))
        return nullptr;
    // An enciphered empty text comes back as null under PKCS padding, where the deciphered length
    // is 0. With zero fill it was stored as a block of zeros, so the length is not 0 and the copy
    // is an empty string. strdup stops at the first zero byte, which also drops the fill after
    // longer texts.
    const char *plain = symmetric_cipher_get_plain(cipher);
    char *copy = plain != nullptr ? strdup(plain) : nullptr;
    symmetric_cipher_clear_plain(cipher);
    return copy;
}

}  // namespace

extern "C" {

int halvo_cipher_init(const char *name, const char *key_path)
{
    if (name == nullptr || key_path == nullptr) {
        errno = EINVAL;
        return 0;
    }
    // A name already registered keeps its first key: key_path is neither opened nor compared.
    halvo_cipher_entry *entry = find_entry(name);
    if (entry != nullptr) {
        ++entry->references;
        return 1;
    }
    if (register_cipher(name, key_path))
        return 1;
    halvo_log(LOG_ERR, "Failed to initialize encryption cipher '%s' with key '%s'", name, key_path);
    return 0;
}

int halvo_cipher_cleanup(const char *name)
{
    const int released = name != nullptr ? release_reference(name) : -1;
    if (released < 0)
        halvo_log(LOG_INFO, "Failed to correctly destroy encryption cipher '%s'. A programming error?",
                  name != nullptr ? name : "(null)");
    return released == 1 ? 0 : 1;
}

char *halvo_cipher_encrypt(const char *name, const char *plain)
{
    if (name == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Room for "$", 31 characters and the NUL.
    char spec[1 + kNameCapacity];
    snprintf(spec, sizeof spec, "$%.31s", name);
    // A name without "$" gives a spec with no IV part, which makes encipher use a fresh IV.
    return halvo_cipher_crypt(plain, spec);
}

char *halvo_cipher_crypt(const char *plain, const char *spec)
{
    if (plain == nullptr || spec == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    // Splitting writes NULs into the text, so it works on a copy. The name and the IV text point
    // into that copy, which must outlive encipher.
    char *copy = strdup(spec);
    if (copy == nullptr)
        return nullptr;
    char *name = nullptr;
    char *iv_text = nullptr;
    char *data_text = nullptr;
    cipher_split_text(copy, &name, &iv_text, &data_text);
    char *text = nullptr;
    symmetric_cipher *cipher = cipher_context(name);
    if (cipher != nullptr) {
        if (symmetric_cipher_set_plain(cipher, plain))
            text = encipher(cipher, name, iv_text);
        // Runs after a failure too, so the plain text does not stay in the shared object.
        symmetric_cipher_clear_plain(cipher);
    }
    free(copy);
    return text;
}

char *halvo_cipher_decrypt(const char *text)
{
    if (text == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    char *copy = strdup(text);
    if (copy == nullptr)
        return nullptr;
    char *name = nullptr;
    char *iv_text = nullptr;
    char *data_text = nullptr;
    cipher_split_text(copy, &name, &iv_text, &data_text);
    symmetric_cipher *cipher = cipher_context(name);
    char *plain = cipher != nullptr ? decipher(cipher, iv_text, data_text) : nullptr;
    free(copy);
    return plain;
}

// The pointer is borrowed from the registry: the caller must neither free it nor clean it up.
symmetric_cipher *cipher_context(const char *name)
{
    halvo_cipher_entry *entry = find_entry(name);
    return entry != nullptr ? &entry->cipher : nullptr;
}

void cipher_split_text(char *text, char **name, char **iv, char **data)
{
    *name = nullptr;
    *iv = nullptr;
    *data = nullptr;
    if (text == nullptr || text[0] != '$')
        return;
    *name = text + 1;
    char *name_end = strchr(*name, '$');
    if (name_end == nullptr)
        return;
    *name_end = '\0';
    char *rest = name_end + 1;
    // Searching from the end puts surplus "$" into the IV part: "$A$B$C$D" splits into "A", "B$C"
    // and "D".
    char *last = strrchr(rest, '$');
    *iv = rest;
    // For a spec such as "$A$B" this makes "B" the IV text; halvo_cipher_crypt does not use the
    // data part.
    if (last == nullptr) {
        *data = rest;
        return;
    }
    *last = '\0';
    *data = last + 1;
}

int cipher_set_iv_base64(symmetric_cipher *cipher, const char *text)
{
    if (cipher == nullptr || text == nullptr) {
        errno = EINVAL;
        return 0;
    }
    size_t length = 0;
    unsigned char *bytes = b64_decode(text, &length);
    if (bytes == nullptr)
        return 0;
    // Decoded bytes beyond the cipher's IV length are ignored, fewer are refused. The bytes are
    // copied, so the buffer can be freed at once.
    const int set = symmetric_cipher_set_iv(cipher, bytes, length);
    free(bytes);
    return set;
}

}  // extern "C"
