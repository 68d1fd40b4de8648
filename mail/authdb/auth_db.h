#ifndef HALVO_MAIL_AUTHDB_AUTH_DB_H
#define HALVO_MAIL_AUTHDB_AUTH_DB_H

// passwd.db, the mail authentication database: one row per mail domain
// (status 0 enabled, 1 disabled) and one per mail user (local part, domain
// row, password, status), with its key file passwd_db_key beside it. Names
// are stored and matched in lower case. A plain password is stored enciphered
// by the mail cipher (mail_aes.h) in userPassword; a password handed in
// already crypted (a crypt() hash) is stored as given in cmusaslsecretPLAIN.
//
// Every function opens its own connection to the current database path and
// closes it before it returns (but auth_db_get_user for a reader that holds
// one, see auth_db_hold_reader). Each writer's change is one transaction
// (a failed statement makes nothing), made on a copy of the database that is
// renamed over it once committed, so that a writer killed at any point
// leaves the database as it was and readable by every reader; between
// auth_db_begin_change and auth_db_end_change, the changes of all calls are
// one such transaction (and the readers of the process see them). While
// another connection holds the database
// busy, every prepare, step and close is tried again after a pause of 10
// microseconds times the number of earlier attempts, without a limit (writers
// also wait up to 50 ms inside SQLite per attempt; auth_db_get_user waits
// until the deadline a reader may set); only a pause that cannot be taken
// ends the waiting ("System error: %s" and the step's failure).
//
// Results: 0 or -1, a new text or null, or as stated. Every failure is logged
// through halvo_log (LOG_ERR unless stated) and nothing is thrown; an
// allocation failure logs LOG_CRIT "Memory allocation error". Neither a
// password nor the key is ever logged. A deciphered password handed out here
// is the caller's, who wipes it before freeing it; the ones handed to a
// reader callback are wiped once it returns.
//
// Not thread-safe: the paths and the cipher are process-wide.

#include <sqlite3.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// The user flags of the writers and of the reader callback.
enum {
    // Store: the password is already crypted. Callback: the password is the
    // crypted value.
    AUTH_USER_CRYPTED = 1,
    // Store: the user gets status 1. Callback: the user's status is not 0.
    AUTH_USER_DISABLED = 2,
    // Store: a domain row made by this call gets status 1. Callback: the
    // domain's status is not 0.
    AUTH_DOMAIN_DISABLED = 4,
};

// The locations of auth_db_select_location and auth_db_create.
enum {
    // /var/lib/halvo/mail/auth, root:nofiles.
    AUTH_DB_LOCATION_PANEL = 0,
    // /var/spool/postfix/halvo, owned by postfix.
    AUTH_DB_LOCATION_POSTFIX_SPOOL = 1,
};

#define AUTH_DB_KEY_FILE_NAME "passwd_db_key"

// A reader's callback: address (mailname "@" domain), the password (plain,
// crypted with AUTH_USER_CRYPTED, or a legacy value not in the enciphered
// form as it is stored), the flags and the reader's context. A result above
// 0 asks for more rows.
typedef int (*auth_user_callback)(const char *address, const char *password, int flags,
                                  void *context);

// ---------------------------------------------------------- paths, set-up --

// Set the process-wide database and key file paths (copied; null is
// ignored). They start as those of location 0.
void auth_db_set_path(const char *path);
void auth_db_set_key_path(const char *path);
// Sets both paths to those of location 0 or 1; another value changes nothing.
void auth_db_select_location(int location);
// A new text: the directory of db_path followed by "/passwd_db_key"; null for
// null or when memory runs out.
char *auth_db_key_path_for(const char *db_path);

// Selects the location, deletes the database and the key file, creates the
// database with its schema and a new random key of 32 bytes, and gives the
// database's directory, the database and the key file their owners and
// modes:
//     location 0:  root:nofiles 0750, root:nofiles 0640, root:nofiles 0440
//     location 1:  root:postfix 0750, postfix:root 0460, postfix:root 0440
//     any other:   root:root 0750, root:root 0600, root:root 0400 (current paths)
// The directory is made without access for others before it is given its
// owner and mode; the database and the key are each made in root's work
// directory beside them with their owner and mode and renamed over the old
// file (see auth_db_sqlite.h: NewFile), so that no other user can read
// either before it has them, nor put anything in their place. The database's
// directory must be absolute and not "/". The first failure ends the call
// with -1; the steps done stay done.
int auth_db_create(int location);
// Selects the location and keeps its database and key file when both are
// there as regular files with one link, owned by root or by the owner the
// location gives them (looked at without following a link), so that a
// second set-up loses no password; the directory, the database and the key
// are given their owners and modes again, so that a set-up killed before it
// gave them is completed: 0. Otherwise auth_db_create (a database without
// its key could not decipher its passwords).
int auth_db_create_if_missing(int location);
// Selects the location and makes its database's directory, or gives the one
// that is there, with its owner and mode (those of auth_db_create): 0, or -1
// after logging. At the Postfix location that directory is also the one of
// the lookup tables.
int auth_db_make_directory(int location);

// Registers the mail cipher with the current key file for a long-running
// reader (LOG_ERR "Failed to initialize password cipher context"), and
// drops it again. Between the two, each use of the cipher first compares the
// key file's bytes with those the key was taken from; when they differ (a
// new key, a file that cannot be read) the cipher is registered anew, with
// the messages of a caller that does not hold it. A key file that is gone
// leaves the held key in use.
int auth_db_cipher_init(void);
void auth_db_cipher_cleanup(void);

// A long-running reader of single users (the SASL daemon) keeps, between
// these two, one read-only connection with the selection of auth_db_get_user
// prepared, instead of opening the database for every call; its page cache
// is kept to 64 KiB, so that a large database does not grow the reader. Each call still
// answers as with a connection of its own: the database is opened anew when
// the path, or the file at it, is another one than the connection's, when
// the file was written since, after a failed query, and when it is gone
// (which fails as the open fails). The selection holds no lock between
// calls. auth_db_release_reader closes the connection.
void auth_db_hold_reader(void);
void auth_db_release_reader(void);

// A reader that answers a waiting client sets how long auth_db_get_user may
// wait for a busy database: no attempt after deadline (CLOCK_MONOTONIC,
// copied; sqlite_busy.h), the call then fails as a failed query does, with
// SQLite's text ("database is locked"). Null, the start: wait as long as the
// database stays busy. The other functions always wait so.
void auth_db_set_reader_deadline(const struct timespec *deadline);

// ----------------------------------------------------------------- changes --

// Opens one change of the database for every writer called until the
// matching auth_db_end_change (calls nest; the outermost pair counts). It
// holds the database's write lock until then: other writers wait, readers do
// not. 0, or -1 after logging.
int auth_db_begin_change(void);
// Ends the change: what the writers within it made is committed and replaces
// the database, at once. 0, or -1 after logging when that fails (nothing of
// the change stays then).
int auth_db_end_change(void);

// ----------------------------------------------------------------- domains --

// Deletes the domain and, with it, its users. A domain that is not there is
// no error.
int auth_db_remove_domain(const char *domain);
int auth_db_rename_domain(const char *old_domain, const char *new_domain);
// Sets the status of the domain (0 enabled, 1 disabled); a domain that is not
// there is no error.
int auth_db_set_domain_status(const char *domain, int status);
int auth_db_enable_domain(const char *domain);
int auth_db_disable_domain(const char *domain);

// ------------------------------------------------------------------- users --

// Stores the user with the password as given, replacing a row of the same
// name and domain (so the other password column becomes NULL); a missing
// domain row is made (status 1 with AUTH_DOMAIN_DISABLED).
int auth_db_add_user(const char *mailname, const char *domain, const char *password, int flags);
// auth_db_add_user with a plain password (given, flag 1 clear) enciphered
// first; a crypted one is stored as given.
int auth_db_set_user_password(const char *mailname, const char *domain, const char *password,
                              int flags);
// A non-empty password: auth_db_set_user_password; a null or empty one:
// auth_db_remove_user.
int auth_db_update_user(const char *mailname, const char *domain, const char *password,
                        int flags);
// A domain that is not there gives 0 and deletes nothing.
int auth_db_remove_user(const char *mailname, const char *domain);
// A domain that is not there is an error ("No such domain '%s' in the mail
// authentication DB").
int auth_db_rename_user(const char *old_mailname, const char *new_mailname, const char *domain);
// auth_db_rename_user for a domain that may have no row, such as an alias
// domain none of whose users has a password yet: a domain that is not there
// gives 0 and renames nothing, as auth_db_remove_user does.
int auth_db_rename_user_if_present(const char *old_mailname, const char *new_mailname, const char *domain);
// Copies the stored password text (still enciphered) and status of
// mailname@domain to new_mailname@new_domain, whose domain row is made with
// the source domain's status when missing. A source that is not there gives
// 0 and copies nothing.
int auth_db_copy_user(const char *mailname, const char *domain, const char *new_mailname,
                      const char *new_domain);

// Operation 1 enciphers text with the key of the current key file, 0
// deciphers it; a new text or null (also for another operation). Mailname and
// domain (each may be null) only name the address in the messages.
char *auth_db_crypt_password(const char *text, int operation, const char *mailname,
                             const char *domain);

// ----------------------------------------------------------------- readers --
// Each returns the last callback result, 1 when nothing was reported, or -1.
// A password that is in the enciphered form but does not decipher (a replaced
// key, a damaged value) is never handed on: the user is skipped after LOG_ERR
// "Undecipherable password for user %s, skipped". Neither is a user without a
// password: one with no crypted value and an empty or NULL userPassword.

// The one user of the address (mailname "@" domain). A malformed address
// logs "Invalid mail address '%s'" and gives -1; a user that is not there
// gives 1 (LOG_INFO "No such user '%s' in mail authorization database"); a
// user that is skipped gives -1.
int auth_db_get_user(const char *address, auth_user_callback callback, void *context);
// Every user of that mailname in any domain.
int auth_db_find_user_by_name(const char *mailname, auth_user_callback callback, void *context);
// Every user, ordered by domain name and then user name.
int auth_db_for_each_user(auth_user_callback callback, void *context);

// Whether the database holds the user mailname@domain, or the domain's row:
// 1 or 0 (a user of a domain without a row is not there), -1 after logging
// a failure (a database that cannot be opened, for one). Passwords are not
// read.
int auth_db_has_user(const char *mailname, const char *domain);
int auth_db_has_domain(const char *domain);

// Opens the database read-only into *database and prepares the user query,
// followed by a blank and tail unless tail is null, into *statement; the
// caller binds, steps, and finalises and closes both. 0, or -1 with both null.
int auth_db_prepare_user_query(sqlite3 **database, sqlite3_stmt **statement, const char *tail);

#ifdef __cplusplus
}

// The passwd.db changes made within a scope as one change
// (auth_db_begin_change), ended by finish() or else when the scope ends.
class AuthDbChangeScope {
public:
    AuthDbChangeScope() : open_(auth_db_begin_change() == 0) {}
    ~AuthDbChangeScope()
    {
        if (open_)
            auth_db_end_change();
    }
    AuthDbChangeScope(const AuthDbChangeScope &) = delete;
    AuthDbChangeScope &operator=(const AuthDbChangeScope &) = delete;

    // Whether the change could be opened.
    bool open() const { return open_; }
    // Ends the change: whether it stands.
    bool finish()
    {
        if (!open_)
            return false;
        open_ = false;
        return auth_db_end_change() == 0;
    }

private:
    bool open_;
};
#endif

#endif
