// auth_db_create: a new passwd.db with its schema, a new key, and the owners
// and modes of the location, each file made with them (see NewFile).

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

void log_recreate_failure(const char *message)
{
    if (message != nullptr && *message != '\0')
        halvo_log(LOG_ERR, "Unable to re-create Mail Authentication Database: %s", message);
    else
        halvo_log(LOG_ERR, "Unable to re-create Mail Authentication Database");
}

// The database made anew with its schema, its owner and its mode, and
// renamed over the one at path (see NewFile): at no moment is it readable by
// another user than its owners.
bool create_database(const char *path, const Ownership &ownership)
{
    authdb::NewFile file;
    if (!file.create(path)) {
        log_recreate_failure(strerror(errno));
        return false;
    }
    authdb::Connection connection;
    if (!connection.open_on(file))
        return false;
    if (connection.exec(kSchema) != SQLITE_OK) {
        log_recreate_failure(connection.message());
        return false;
    }
    connection.close();
    if (!file.prepare(ownership.uid, ownership.gid, ownership.mode) || !file.publish()) {
        log_recreate_failure(strerror(errno));
        return false;
    }
    return true;
}

void log_key_failure(int error)
{
    halvo_log(LOG_ERR, "Unable to re-create Mail Authentication Password Encryption Key: %s", strerror(error));
}

// A new key made the same way.
bool create_key(const char *path, const Ownership &ownership)
{
    if (!create_parent_directories(path))
        return false;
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
    authdb::NewFile file;
    bool written = file.create(path);
    int error = errno;
    if (written) {
        const ssize_t length = write(file.descriptor(), key, sizeof key);
        error = length < 0 ? errno : EIO;
        written = length == static_cast<ssize_t>(sizeof key);
    }
    explicit_bzero(key, sizeof key);
    if (written && (!file.prepare(ownership.uid, ownership.gid, ownership.mode) || !file.publish())) {
        error = errno;
        written = false;
    }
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
        // The directory is root's: user postfix (the readers of passwd.db and
        // the tables, through its group) reads and enters it but can neither
        // remove, rename nor put a name there, so that every name root opens
        // there (passwd.db and SQLite's files beside it, the key, the
        // tables and postmap's files) is root's own.
        *owners = {{0, postfix->pw_gid, 0750}, {postfix->pw_uid, 0, 0460}, {postfix->pw_uid, 0, 0440}};
        return true;
    }
    *owners = {{0, 0, 0750}, {0, 0, 0600}, {0, 0, 0400}};
    return true;
}

// Opens what is at path without following a link and without waiting (a
// FIFO put there does not hold the open), as a directory or else as a file
// that root may take for its own: a regular file with one link (no hard link
// to another file), owned by root or by the owner it is to have. -1 with
// errno set otherwise (EPERM for a file that is not such).
int open_own(const char *path, const Ownership &ownership, bool directory)
{
    const int descriptor =
        open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (directory ? O_DIRECTORY : 0));
    if (descriptor < 0 || directory)
        return descriptor;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
        (status.st_uid != 0 && status.st_uid != ownership.uid)) {
        close(descriptor);
        errno = EPERM;
        return -1;
    }
    return descriptor;
}

// chown, then chmod, through a descriptor of open_own: a directory laid out
// before, writable by others, may have had a name replaced meanwhile.
bool apply(const char *path, const Ownership &ownership, bool directory)
{
    const int descriptor = open_own(path, ownership, directory);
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

// The database's directory: absolute and not "/", or null after logging.
Text database_directory(const std::string &database)
{
    Text directory = directory_of(database.c_str());
    if (directory && (directory.get()[0] != '/' || strcmp(directory.get(), "/") == 0)) {
        halvo_log(LOG_CRIT, "Invalid mail authentication DB path %s", database.c_str());
        directory.reset();
    }
    return directory;
}

// Creates the missing directories above the database's directory (mode
// 0755) and the directory itself without access for others, then gives it
// its owner and mode: at no moment can another user look into it before it
// has them.
bool make_database_directory(const char *directory, const Ownership &ownership)
{
    Text parent = directory_of(directory);
    if (!parent)
        return false;
    if (mkdir_p(parent.get()) != 1 || (mkdir(directory, 0700) != 0 && errno != EEXIST)) {
        halvo_log(LOG_CRIT, "recursive mkdir(%s) failed: %s", directory, strerror(errno));
        return false;
    }
    return apply(directory, ownership, true);
}

int create(int location)
{
    auth_db_select_location(location);
    const std::string database = authdb::database_path();
    const std::string key_file = authdb::key_file_path();

    Owners owners;
    if (!owners_of(location, &owners))
        return -1;
    Text directory = database_directory(database);
    if (!directory || !make_database_directory(directory.get(), owners.directory) ||
        !create_database(database.c_str(), owners.database) || !create_key(key_file.c_str(), owners.key_file))
        return -1;
    return 0;
}

// Whether the file at path is one that apply takes (see open_own).
bool is_own_file(const std::string &path, const Ownership &ownership)
{
    const int descriptor = open_own(path.c_str(), ownership, false);
    if (descriptor < 0)
        return false;
    close(descriptor);
    return true;
}

int make_directory(int location)
{
    auth_db_select_location(location);
    Owners owners;
    if (!owners_of(location, &owners))
        return -1;
    Text directory = database_directory(authdb::database_path());
    return directory && make_database_directory(directory.get(), owners.directory) ? 0 : -1;
}

// A database and key that are there are kept, rows and key as they are, and
// given their owners and modes again: a run killed before it gave them
// leaves what the next run completes.
int create_if_missing(int location)
{
    auth_db_select_location(location);
    const std::string database = authdb::database_path();
    const std::string key_file = authdb::key_file_path();
    Owners owners;
    if (!owners_of(location, &owners))
        return -1;
    // A database with a second name (the spare of a writer killed before
    // its rename, or a link another user made) is first replaced by a copy
    // of its own rows through a change, which has one name, so that it is
    // kept rather than made anew.
    struct stat status;
    if (lstat(database.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink > 1 &&
        (auth_db_begin_change() != 0 || auth_db_end_change() != 0))
        return -1;
    if (!is_own_file(database, owners.database) || !is_own_file(key_file, owners.key_file))
        return create(location);
    Text directory = database_directory(database);
    if (!directory || !apply(directory.get(), owners.directory, true) ||
        !apply(database.c_str(), owners.database, false) || !apply(key_file.c_str(), owners.key_file, false))
        return -1;
    return 0;
}

}  // namespace

extern "C" int auth_db_create(int location)
{
    return authdb::guarded(-1, [&] { return create(location); });
}

extern "C" int auth_db_make_directory(int location)
{
    return authdb::guarded(-1, [&] { return make_directory(location); });
}

extern "C" int auth_db_create_if_missing(int location)
{
    return authdb::guarded(-1, [&] { return create_if_missing(location); });
}
