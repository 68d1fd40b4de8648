// The password cipher as passwd.db uses it: enciphering on store, deciphering
// for the readers, and the long-running readers' hold on it.

#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"
#include "mail/authdb/cipher/mail_aes.h"

extern "C" {

int auth_db_cipher_init(void)
{
    if (mail_aes_init(authdb::key_file_path().c_str()) != 1) {
        halvo_log(LOG_ERR, "Failed to initialize password cipher context");
        return -1;
    }
    return 0;
}

void auth_db_cipher_cleanup(void)
{
    mail_aes_cleanup();
}

char *auth_db_crypt_password(const char *text, int operation, const char *mailname, const char *domain)
{
    const char *name = mailname != nullptr ? mailname : "";
    const char *at = domain != nullptr ? "@" : "";
    const char *domain_name = domain != nullptr ? domain : "";
    if (mail_aes_init(authdb::key_file_path().c_str()) != 1) {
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
    mail_aes_cleanup();
    return result;
}

}  // extern "C"
