// The user rows of passwd.db.

#include <stdlib.h>
#include <string.h>

#include <string>

#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"

namespace {

// Where the new row conflicts with a unique key, REPLACE deletes the old row and inserts another,
// so the password column not named in the query takes its default instead of keeping its old
// content.
const char kStorePlain[] =
    "INSERT OR REPLACE INTO users (name, userPassword, status, dom_id) VALUES (LOWER(?), ?, ?, ?)";
const char kStoreCrypted[] =
    "INSERT OR REPLACE INTO users (name, cmusaslsecretPLAIN, status, dom_id) VALUES (LOWER(?), ?, ?, ?)";
const char kRemoveUser[] = "DELETE FROM users WHERE name=LOWER(?) AND dom_id=?";
const char kRenameUser[] = "UPDATE users SET name=LOWER(?) WHERE name=LOWER(?) AND dom_id=?";
const char kCopySourceDomain[] = "SELECT id, status FROM domains WHERE name=LOWER(?)";
// read_stored_user reads these columns by position, counted from 0: 1 is userPassword, 2
// cmusaslsecretPLAIN, 3 status.
const char kCopySourceUser[] =
    "SELECT name, userPassword, cmusaslsecretPLAIN, status FROM users WHERE dom_id=? AND name=LOWER(?)";

void log_no_such_domain(const char *domain)
{
    halvo_log(LOG_ERR, "No such domain '%s' in the mail authentication DB", domain);
}

// Finds or makes the domain and stores the user on one connection, so that both belong to the same
// change. The password is stored as given; enciphering, where it is wanted, has been done by
// set_user_password before.
int add_user_on(const authdb::Connection &connection, const char *mailname, const char *domain, const char *password, int flags)
{
    // The mask passes on the domain bit alone: domain_id gives a new domain status 1 for other
    // mode bits too, so a user flag must not reach it. A domain that exists keeps its status
    // whatever the flag says.
    const long long domain_id = authdb::domain_id(connection, domain, flags & AUTH_DOMAIN_DISABLED);
    if (domain_id < 0) {
        log_no_such_domain(domain);
        return -1;
    }
    const char *query = (flags & AUTH_USER_CRYPTED) != 0 ? kStoreCrypted : kStorePlain;
    authdb::Statement statement;
    if (!statement.prepare(connection, query))
        return -1;
    if (!statement.bind_text(1, mailname)) {
        halvo_log(LOG_ERR, "Unable to bind parameter mailname '%s' to SQL statement for query '%s': %s", mailname,
                  query, connection.message());
        return -1;
    }
    if (!statement.bind_text(2, password)) {
        halvo_log(LOG_ERR, "Unable to bind parameter password for mail address '%s@%s' to SQL statement for query "
                  "'%s': %s", mailname, domain, query, connection.message());
        return -1;
    }
    if (!statement.bind_int(3, (flags & AUTH_USER_DISABLED) != 0 ? 1 : 0)) {
        halvo_log(LOG_ERR, "Unable to bind parameter status for mail address '%s@%s' to  SQL statement for query "
                  "'%s': %s", mailname, domain, query, connection.message());
        return -1;
    }
    if (!statement.bind_int(4, domain_id)) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain ID for mail address '%s@%s' to  SQL statement for "
                  "query '%s': %s", mailname, domain, query, connection.message());
        return -1;
    }
    if (statement.step() != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to execute the mail authorization registration query: %s: %s",
                  authdb::address_of(mailname, domain).c_str(), connection.message());
        return -1;
    }
    return 0;
}

// When this process already has a change open, the row joins it, and 0 does not yet mean that
// readers see it: the outermost end publishes.
int add_user(const char *mailname, const char *domain, const char *password, int flags)
{
    return authdb::in_change(
        [&](const authdb::Connection &connection) { return add_user_on(connection, mailname, domain, password, flags); });
}

// AUTH_USER_CRYPTED marks a password that is already in the form to be stored, and null leaves
// nothing to encipher, so both go on unchanged. Any other password is enciphered first and, with
// that flag clear, ends in the userPassword column.
int set_user_password(const char *mailname, const char *domain, const char *password, int flags)
{
    if (password == nullptr || (flags & AUTH_USER_CRYPTED) != 0)
        return auth_db_add_user(mailname, domain, password, flags);
    char *enciphered = auth_db_crypt_password(password, 1, mailname, domain);
    if (enciphered == nullptr)
        return -1;
    // Goes through the guarded entry point and not add_user: a std::bad_alloc becomes -1 there
    // instead of skipping the free below.
    const int result = auth_db_add_user(mailname, domain, enciphered, flags);
    free(enciphered);
    return result;
}

// Removing what is not there succeeds: a missing domain gives 0, and so does a DELETE that matches
// no row, which also ends in SQLITE_DONE. The look-up-only mode keeps a removal from adding the
// domain it names.
int remove_user_on(const authdb::Connection &connection, const char *mailname, const char *domain)
{
    const long long domain_id = authdb::domain_id(connection, domain, authdb::kLookUpOnly);
    if (domain_id == -1)
        return 0;
    if (domain_id < 0) {
        halvo_log(LOG_ERR, "Unable to get mail domain id for: %s", domain);
        return -1;
    }
    authdb::Statement statement;
    if (!statement.prepare(connection, kRemoveUser))
        return -1;
    if (!statement.bind_text(1, mailname)) {
        halvo_log(LOG_ERR, "Unable to bind parameter mailname '%s' to SQL statement for query '%s': %s", mailname,
                  kRemoveUser, connection.message());
        return -1;
    }
    if (!statement.bind_int(2, domain_id)) {
        halvo_log(LOG_ERR, "Unable to bind parameter bind domain id for: %s: %s", domain, connection.message());
        return -1;
    }
    if (statement.step() != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to execute the mail authorization removal query: %s: %s",
                  authdb::address_of(mailname, domain).c_str(), connection.message());
        return -1;
    }
    return 0;
}

int remove_user(const char *mailname, const char *domain)
{
    return authdb::in_change(
        [&](const authdb::Connection &connection) { return remove_user_on(connection, mailname, domain); });
}

// A missing domain is an error when missing_domain_fails is set, else 0.
int rename_user_on(const authdb::Connection &connection, const char *old_mailname, const char *new_mailname, const char *domain, bool missing_domain_fails)
{
    const long long domain_id = authdb::domain_id(connection, domain, authdb::kLookUpOnly);
    if (domain_id == -1) {
        if (!missing_domain_fails)
            return 0;
        log_no_such_domain(domain);
        return -1;
    }
    if (domain_id < 0) {
        halvo_log(LOG_ERR, "Unable to get mail domain id for: %s", domain);
        return -1;
    }
    authdb::Statement statement;
    if (!statement.prepare(connection, kRenameUser))
        return -1;
    // The new name is parameter 1 because SET stands before WHERE in the query; swapped, the
    // rename would run the other way.
    if (!statement.bind_text(1, new_mailname)) {
        halvo_log(LOG_ERR, "Unable to bind parameter new mailname '%s' to  SQL statement for query '%s': %s",
                  new_mailname, kRenameUser, connection.message());
        return -1;
    }
    if (!statement.bind_text(2, old_mailname)) {
        halvo_log(LOG_ERR, "Unable to bind parameter old mailname '%s' to  SQL statement for query '%s': %s",
                  old_mailname, kRenameUser, connection.message());
        return -1;
    }
    if (!statement.bind_int(3, domain_id)) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain ID for mail address '%s@%s' to  SQL statement for "
                  "query '%s': %s", old_mailname, domain, kRenameUser, connection.message());
        return -1;
    }
    // An UPDATE that matches no row also ends in SQLITE_DONE, so a missing user gives 0 whatever
    // missing_domain_fails says; that flag decides about the domain alone.
    if (statement.step() != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to execute the mail authorization renaming query: %s: %s",
                  authdb::address_of(old_mailname, domain).c_str(), connection.message());
        return -1;
    }
    return 0;
}

int rename_user(const char *old_mailname, const char *new_mailname, const char *domain, bool missing_domain_fails)
{
    return authdb::in_change(
        [&](const authdb::Connection &connection) { return rename_user_on(connection, old_mailname, new_mailname, domain, missing_domain_fails); });
}

// The stored record of mailname@domain as auth_db_add_user takes it.
struct StoredUser {
    // Stays false when the domain or the user is missing. read_stored_user still returns true
    // then, as its false is kept for failures.
    bool found = false;
    std::string password;
    // Tells a null password, which is copied as null, from an empty one; the string alone cannot.
    bool has_password = false;
    int flags = 0;
};

// Reads the source of a copy; false after logging.
bool read_stored_user(const char *mailname, const char *domain, StoredUser *user)
{
    authdb::Connection connection;
    // Inside an open change the connection is borrowed, so a copy also finds users written there
    // but not yet published. Otherwise it is closed on return, before the copy opens its change.
    if (!connection.open_reader(authdb::database_path()))
        return false;
    long long domain_id;
    bool domain_disabled;
    {
        // The block ends the domain statement before the user's begins; id and status are taken
        // out first, since columns cannot be read afterwards.
        authdb::Statement statement;
        if (!statement.prepare(connection, kCopySourceDomain))
            return false;
        if (!statement.bind_text(1, domain)) {
            halvo_log(LOG_ERR, "Unable to bind parameter domain name '%s' to  SQL statement for query '%s': %s",
                      domain, kCopySourceDomain, connection.message());
            return false;
        }
        const int status = statement.step();
        if (status == SQLITE_DONE)
            return true;
        if (status != SQLITE_ROW) {
            halvo_log(LOG_ERR, "Unable to get domain id: %s", connection.message());
            return false;
        }
        domain_id = statement.integer(0);
        domain_disabled = statement.integer(1) != 0;
    }
    authdb::Statement statement;
    if (!statement.prepare(connection, kCopySourceUser))
        return false;
    if (!statement.bind_int(1, domain_id)) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain id for: %s: %s", domain, connection.message());
        return false;
    }
    if (!statement.bind_text(2, mailname)) {
        halvo_log(LOG_ERR, "Unable to bind parameter bind mailname %s: %s", mailname, connection.message());
        return false;
    }
    const int status = statement.step();
    if (status == SQLITE_DONE)
        return true;
    if (status != SQLITE_ROW) {
        halvo_log(LOG_ERR, "Unable to get passwd for mailname: %s: %s", mailname, connection.message());
        return false;
    }
    user->found = true;
    // The text belongs to the statement, so it is copied before the statement goes. When both
    // columns are filled, cmusaslsecretPLAIN wins, and its flag makes add_user_on write the copy
    // to that same column. With only userPassword filled the flag stays clear and the copy goes to
    // userPassword; with both null, has_password stays false.
    if (const char *crypted = statement.text(2)) {
        user->password = crypted;
        user->has_password = true;
        user->flags |= AUTH_USER_CRYPTED;
    } else if (const char *enciphered = statement.text(1)) {
        user->password = enciphered;
        user->has_password = true;
    }
    if (statement.integer(3) != 0)
        user->flags |= AUTH_USER_DISABLED;
    // Takes effect only if the target domain has to be made: it then starts with status 1, like
    // the source's.
    if (domain_disabled)
        user->flags |= AUTH_DOMAIN_DISABLED;
    return true;
}

// The source row is left as it is, and a missing source gives 0 without writing anything. The read
// is finished before the store begins.
int copy_user(const char *mailname, const char *domain, const char *new_mailname, const char *new_domain)
{
    StoredUser user;
    if (!read_stored_user(mailname, domain, &user)) {
        halvo_log(LOG_ERR, "Unable to get users list from MTA password database");
        return -1;
    }
    if (!user.found)
        return 0;
    // The password was read in its stored form, so it is added directly; auth_db_set_user_password
    // would encipher a userPassword value a second time.
    return auth_db_add_user(new_mailname, new_domain, user.has_password ? user.password.c_str() : nullptr,
                            user.flags);
}

}  // namespace

extern "C" {

int auth_db_add_user(const char *mailname, const char *domain, const char *password, int flags)
{
    // An allocation failure must not leave as an exception through the C interface, so guarded
    // turns it into -1, as in the other entry points.
    return authdb::guarded(-1, [&] { return add_user(mailname, domain, password, flags); });
}

int auth_db_set_user_password(const char *mailname, const char *domain, const char *password, int flags)
{
    return authdb::guarded(-1, [&] { return set_user_password(mailname, domain, password, flags); });
}

int auth_db_update_user(const char *mailname, const char *domain, const char *password, int flags)
{
    // Null and "" both mean removal, where flags play no part; "x" would be set as the password.
    // No guard is needed here, because both functions called have their own.
    const int result = password != nullptr && *password != '\0'
                           ? auth_db_set_user_password(mailname, domain, password, flags)
                           : auth_db_remove_user(mailname, domain);
    return result == 0 ? 0 : -1;
}

int auth_db_remove_user(const char *mailname, const char *domain)
{
    return authdb::guarded(-1, [&] { return remove_user(mailname, domain); });
}

int auth_db_rename_user(const char *old_mailname, const char *new_mailname, const char *domain)
{
    // With true, a missing domain is logged and gives -1; auth_db_rename_user_if_present passes
    // false and gets 0.
    return authdb::guarded(-1, [&] { return rename_user(old_mailname, new_mailname, domain, true); });
}

int auth_db_rename_user_if_present(const char *old_mailname, const char *new_mailname, const char *domain)
{
    return authdb::guarded(-1, [&] { return rename_user(old_mailname, new_mailname, domain, false); });
}

int auth_db_copy_user(const char *mailname, const char *domain, const char *new_mailname, const char *new_domain)
{
    return authdb::guarded(-1, [&] { return copy_user(mailname, domain, new_mailname, new_domain); });
}

}  // extern "C"
