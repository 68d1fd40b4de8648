// The password cipher as passwd.db uses it: enciphering on store, deciphering
// for the readers, and the long-running readers' hold on it.

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string.h>

#include "foundation/syslib/crypto_library.h"
#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"
#include "mail/authdb/cipher/mail_aes.h"

namespace {

// More than the key of any cipher the registry takes from a key file.
constexpr size_t kKeyBytes = 64;

// The first bytes of the key file, or the reason they are not there.
struct KeyContent {
    // The bytes read, -1 after a failure.
    ssize_t length = -1;
    // errno of the failure.
    int error = 0;
    unsigned char bytes[kKeyBytes];

    void wipe()
    {
        explicit_bzero(bytes, sizeof bytes);
        length = -1;
    }
};

void read_key_content(KeyContent *content)
{
    content->wipe();
    const int fd = open(authdb::key_file_path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        content->error = errno;
        return;
    }
    content->length = read(fd, content->bytes, sizeof content->bytes);
    content->error = errno;
    close(fd);
}

// The hold of a long-running reader: wanted between a successful
// auth_db_cipher_init and auth_db_cipher_cleanup; registered while it owns
// one reference of the cipher, whose key came from the file that had `read`
// just before. The key file is read again before every use of the cipher:
// a stamp of the file could not tell a new key file from the old one when
// the new one got the old one's inode within the same clock tick.
struct CipherHold {
    bool wanted = false;
    bool registered = false;
    KeyContent read;
};

CipherHold hold;

// Gives the held reference back when the key file now holds other bytes than
// when the key was read, or cannot be read; a key file that is gone changes
// nothing.
void drop_stale_hold()
{
    if (!hold.registered)
        return;
    KeyContent now;
    read_key_content(&now);
    const bool gone = now.length < 0 && now.error == ENOENT;
    const bool same = now.length >= 0 && now.length == hold.read.length &&
                      halvo::crypto().CRYPTO_memcmp(now.bytes, hold.read.bytes, static_cast<size_t>(now.length)) == 0;
    now.wipe();
    if (gone || same)
        return;
    mail_aes_cleanup();
    hold.read.wipe();
    hold.registered = false;
}

}  // namespace

extern "C" {

int auth_db_cipher_init(void)
{
    read_key_content(&hold.read);
    if (mail_aes_init(authdb::key_file_path().c_str()) != 1) {
        hold.read.wipe();
        halvo_log(LOG_ERR, "Failed to initialize password cipher context");
        return -1;
    }
    hold.wanted = true;
    hold.registered = true;
    return 0;
}

void auth_db_cipher_cleanup(void)
{
    // Without a reference of its own (the key never read) the cleanup still
    // runs, and reports that nothing was registered.
    mail_aes_cleanup();
    hold.read.wipe();
    hold.wanted = false;
    hold.registered = false;
}

char *auth_db_crypt_password(const char *text, int operation, const char *mailname, const char *domain)
{
    const char *name = mailname != nullptr ? mailname : "";
    const char *at = domain != nullptr ? "@" : "";
    const char *domain_name = domain != nullptr ? domain : "";
    if (hold.wanted)
        drop_stale_hold();
    // A holder without its reference takes the one of this call and keeps it.
    const bool take = hold.wanted && !hold.registered;
    if (take)
        read_key_content(&hold.read);
    if (mail_aes_init(authdb::key_file_path().c_str()) != 1) {
        if (take)
            hold.read.wipe();
        halvo_log(LOG_ERR, "Failed to initialize password cipher context (for mail address '%s%s%s')", name, at,
                  domain_name);
        return nullptr;
    }
    char *result = nullptr;
    if (operation == 1)
        result = mail_aes_encrypt(text);
    else if (operation == 0)
        result = mail_aes_decrypt(text);
    if (result == nullptr)
        halvo_log(LOG_ERR, "Failed to %s password for mail address '%s%s%s'", operation == 1 ? "encrypt" : "decrypt",
                  name, at, domain_name);
    if (take)
        hold.registered = true;
    else
        mail_aes_cleanup();
    return result;
}

}  // extern "C"
