// auth_db_create: a new passwd.db with its schema, a new key, and the owners
// and modes of the location.

#include <fcntl.h>
#include <libgen.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/syslib/crypto_library.h"
#include "foundation/syslib/fs_util.h"
#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"
#include "mail/authdb/cipher/mail_aes.h"

namespace {

const char kSchema[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE domains (  id     INTEGER PRIMARY KEY AUTOINCREMENT, name   VARCHAR(255) UNIQUE, status INTEGER "
    "NOT NULL DEFAULT 0);"
    "CREATE INDEX domains_name ON domains(name);"
    "CREATE TRIGGER fkd_users_domains_id  BEFORE DELETE ON domains  FOR EACH ROW BEGIN    DELETE FROM users WHERE "
    "dom_id = OLD.id;  END;"
    "CREATE TABLE users(  id           INTEGER PRIMARY KEY AUTOINCREMENT, dom_id       INTEGER NOT NULL, name      "
    "   VARCHAR(255) NOT NULL, userPassword VARCHAR(255), cmusaslsecretPLAIN VARCHAR(255), status INT NOT NULL "
    "DEFAULT 0, UNIQUE(name, dom_id));"
    "CREATE INDEX users_name ON users(name);"
    "CREATE INDEX users_dom_id ON users(dom_id);"
    "CREATE TRIGGER fki_users_domains_id  BEFORE INSERT ON users  FOR EACH ROW BEGIN    SELECT RAISE(ROLLBACK, "
    "'insert on table \"users\" violates foreign key constraint \"fk_domains_id\"')    WHERE (SELECT id FROM "
    "domains WHERE id = NEW.dom_id) IS NULL;  END;"
    "CREATE TRIGGER fku_users_domains_id  BEFORE UPDATE ON users  FOR EACH ROW BEGIN    SELECT RAISE(ROLLBACK, "
    "'update on table \"users\" violates foreign key constraint \"fk_domains_id\"')    WHERE (SELECT id FROM "
    "domains WHERE id = NEW.dom_id) IS NULL;  END;"
    "COMMIT;";

constexpr size_t kKeyLength = 32;

struct Ownership {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

// The owners and modes of the database's directory, the database and the key
// file at one location.
struct Owners {
    Ownership directory;
    Ownership database;
    Ownership key_file;
};

struct FreeText {
    void operator()(char *text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

// The directory part of path as dirname(3) gives it, or null after logging.
Text directory_of(const char *path)
{
    Text copy(strdup(path));
    Text directory(copy ? strdup(dirname(copy.get())) : nullptr);
    if (!directory)
        halvo_log(LOG_CRIT, "dirname(%s) failed: %s", path, strerror(errno));
    return directory;
}

// Creates the missing directories above path (mode 0755).
bool create_parent_directories(const char *path)
{
    Text directory = directory_of(path);
    if (!directory)
        return false;
    if (mkdir_p(directory.get()) != 1) {
        halvo_log(LOG_CRIT, "recursive mkdir(%s) failed: %s", directory.get(), strerror(errno));
        return false;
    }
    return true;
}

bool remove_if_present(const char *path)
{
    return unlink(path) == 0 || errno == ENOENT;
}

void log_recreate_failure(const char *message)
{
    if (message != nullptr && *message != '\0')
        halvo_log(LOG_ERR, "Unable to re-create Mail Authentication Database: %s", message);
    else
        halvo_log(LOG_ERR, "Unable to re-create Mail Authentication Database");
}

bool create_database(const char *path)
{
    if (!create_parent_directories(path))
        return false;
    if (!remove_if_present(path)) {
        log_recreate_failure(strerror(errno));
        return false;
    }
    authdb::Connection connection;
    if (!connection.open_new(path))
        return false;
    if (connection.exec(kSchema) != SQLITE_OK) {
        log_recreate_failure(connection.message());
        return false;
    }
    return true;
}

void log_key_failure(int error)
{
    halvo_log(LOG_ERR, "Unable to re-create Mail Authentication Password Encryption Key: %s", strerror(error));
}

bool create_key(const char *path)
{
    if (!create_parent_directories(path))
        return false;
    if (!remove_if_present(path)) {
        log_key_failure(errno);
        return false;
    }
    unsigned char key[kKeyLength];
    if (mail_aes_gen_key(key, sizeof key) != kKeyLength) {
        // Without the library the loader's reason has been logged already.
        const halvo::CryptoLibrary *library = halvo::crypto_library();
        const unsigned long error = library != nullptr ? library->ERR_get_error() : 0;
        const char *reason = error != 0 ? library->ERR_reason_error_string(error) : nullptr;
        halvo_log(LOG_CRIT, "Unable to generate new Mail Authentication Password Encryption Key data: %s",
                  reason != nullptr ? reason : "no random bytes");
        explicit_bzero(key, sizeof key);
        return false;
    }
    const mode_t saved_umask = umask(077);
    // Made anew: a name that exists again after the removal (a planted link
    // among them) is refused rather than written through.
    const int descriptor = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool written = false;
    int error = errno;
    if (descriptor >= 0) {
        const ssize_t length = write(descriptor, key, sizeof key);
        error = length < 0 ? errno : EIO;
        written = length == static_cast<ssize_t>(sizeof key);
        if (close(descriptor) != 0 && written) {
            error = errno;
            written = false;
        }
    }
    umask(saved_umask);
    explicit_bzero(key, sizeof key);
    if (!written) {
        log_key_failure(error);
        return false;
    }
    return true;
}

bool owners_of(int location, Owners *owners)
{
    if (location == AUTH_DB_LOCATION_PANEL) {
        const long nofiles = group_gid_or_none("nofiles");
        if (nofiles < 0)
            return false;
        const gid_t gid = static_cast<gid_t>(nofiles);
        *owners = {{0, gid, 0750}, {0, gid, 0640}, {0, gid, 0440}};
        return true;
    }
    if (location == AUTH_DB_LOCATION_POSTFIX_SPOOL) {
        errno = 0;
        const passwd *postfix = getpwnam("postfix");
        if (postfix == nullptr) {
            halvo_log(LOG_CRIT, "Unable to get user id for \"%s\": %s", "postfix",
                      errno != 0 ? strerror(errno) : "no such user");
            return false;
        }
        *owners = {{postfix->pw_uid, postfix->pw_gid, 0770}, {postfix->pw_uid, 0, 0460}, {postfix->pw_uid, 0, 0440}};
        return true;
    }
    *owners = {{0, 0, 0750}, {0, 0, 0600}, {0, 0, 0400}};
    return true;
}

// chown, then chmod, through a descriptor opened without following a link:
// the directory is writable by others at the spool location, so a name there
// may have been replaced by a link meanwhile.
bool apply(const char *path, const Ownership &ownership, bool directory)
{
    const int descriptor =
        open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (directory ? O_DIRECTORY : 0));
    if (descriptor < 0 || fchown(descriptor, ownership.uid, ownership.gid) != 0) {
        halvo_log(LOG_CRIT, "chown(\"%s\", %d, %d) failed: %s", path, static_cast<int>(ownership.uid),
                  static_cast<int>(ownership.gid), strerror(errno));
        if (descriptor >= 0)
            close(descriptor);
        return false;
    }
    const bool changed = fchmod(descriptor, ownership.mode) == 0;
    if (!changed)
        halvo_log(LOG_CRIT, "chmod(\"%s\", %04o) failed: %s", path, static_cast<unsigned>(ownership.mode),
                  strerror(errno));
    close(descriptor);
    return changed;
}

int create(int location)
{
    auth_db_select_location(location);
    const std::string database = authdb::database_path();
    const std::string key_file = authdb::key_file_path();

    if (!create_database(database.c_str()) || !create_key(key_file.c_str()))
        return -1;

    Owners owners;
    if (!owners_of(location, &owners))
        return -1;
    Text directory = directory_of(database.c_str());
    if (!directory)
        return -1;
    if (directory.get()[0] != '/' || strcmp(directory.get(), "/") == 0) {
        halvo_log(LOG_CRIT, "Invalid mail authentication DB path %s", database.c_str());
        return -1;
    }
    if (!apply(directory.get(), owners.directory, true) || !apply(database.c_str(), owners.database, false) ||
        !apply(key_file.c_str(), owners.key_file, false))
        return -1;
    return 0;
}

bool is_regular_file(const std::string &path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int create_if_missing(int location)
{
    auth_db_select_location(location);
    if (is_regular_file(authdb::database_path()) && is_regular_file(authdb::key_file_path()))
        return 0;
    return create(location);
}

}  // namespace

extern "C" int auth_db_create(int location)
{
    return authdb::guarded(-1, [&] { return create(location); });
}

extern "C" int auth_db_create_if_missing(int location)
{
    return authdb::guarded(-1, [&] { return create_if_missing(location); });
}
