// The readers of passwd.db: one user by address, the users of a mailname, and
// every user, each reported through the reader's callback.

#include <stdlib.h>
#include <string.h>

#include <string>

#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"
#include "mail/authdb/cipher/mail_aes.h"

namespace {

const char kSelectUser[] =
    "SELECT u.userPassword AS password, u.cmusaslsecretPLAIN AS encPassword, u.status AS userDisabled, d.status "
    "AS domainDisabled FROM users AS u, domains AS d WHERE u.dom_id = d.id AND u.name=LOWER(?) AND d.name=LOWER(?)";
const char kUserQuery[] =
    "SELECT u.name || '@' || d.name as mailAddress, u.userPassword AS password, u.cmusaslsecretPLAIN AS "
    "encPassword, u.status AS userDisabled, d.status AS domainDisabled FROM users AS u, domains AS d WHERE u.dom_id "
    "= d.id";
const char kByNameTail[] = "AND u.name=LOWER(?)";
const char kOrderedTail[] = "ORDER BY d.name, u.name";
const char kUserPresent[] =
    "SELECT 1 FROM users AS u, domains AS d WHERE u.dom_id = d.id AND u.name=LOWER(?) AND d.name=LOWER(?)";
const char kDomainPresent[] = "SELECT 1 FROM domains WHERE name=LOWER(?)";

// The page cache of the held connection, in KiB.
const char kHeldCacheSize[] = "PRAGMA cache_size = -64";

// The result of reporting one row when the user was skipped.
constexpr int kSkipped = -2;

bool has_password(const char *enciphered, const char *crypted)
{
    return (enciphered != nullptr && *enciphered != '\0') || crypted != nullptr;
}

// Hands one user to the callback: the deciphered userPassword, else the
// crypted value with AUTH_USER_CRYPTED. The caller has checked has_password.
// The callback's result, or kSkipped when an enciphered password does not
// decipher: handing on the ciphertext would make it a password.
int report_user(const char *address, const char *enciphered, const char *crypted, long long user_status,
                long long domain_status, auth_user_callback callback, void *context)
{
    int flags = 0;
    if (user_status != 0)
        flags |= AUTH_USER_DISABLED;
    if (domain_status != 0)
        flags |= AUTH_DOMAIN_DISABLED;
    if (enciphered == nullptr || *enciphered == '\0')
        return callback(address, crypted, flags | AUTH_USER_CRYPTED, context);

    char *plain = auth_db_crypt_password(enciphered, 0, address, nullptr);
    if (plain == nullptr) {
        if (is_encrypted_with_mail_aes(enciphered)) {
            halvo_log(LOG_ERR, "Undecipherable password for user %s, skipped", address);
            return kSkipped;
        }
        // A legacy value stored before passwords were enciphered.
        return callback(address, enciphered, flags, context);
    }
    const int result = callback(address, plain, flags, context);
    explicit_bzero(plain, strlen(plain));
    free(plain);
    return result;
}

// The connection and user selection of a long-running reader, and the path
// and stamp of the file they were opened on (the stamp taken before the
// open: a file replaced in between is opened anew at the next call).
struct HeldReader {
    bool wanted = false;
    std::string path;
    authdb::FileStamp stamp;
    authdb::Connection connection;
    // After its connection: it goes first.
    authdb::Statement statement;

    void close()
    {
        statement.finalize();
        connection.close();
    }
};

HeldReader &held_reader()
{
    static HeldReader reader;
    return reader;
}

// The deadline of auth_db_set_reader_deadline.
struct ReaderDeadline {
    bool set = false;
    struct timespec moment = {};

    const struct timespec *get() const { return set ? &moment : nullptr; }
};

ReaderDeadline &reader_deadline()
{
    static ReaderDeadline deadline;
    return deadline;
}

// The held selection, opened anew unless it was opened on the file that is
// at the database path now, in its present state; false after logging.
bool held_selection(HeldReader &reader, const struct timespec *deadline)
{
    const std::string &path = authdb::database_path();
    const authdb::FileStamp stamp = authdb::stamp_of_path(path);
    if (reader.statement.get() != nullptr && reader.path == path && authdb::same_file(stamp, reader.stamp))
        return true;
    reader.close();
    // Kept between calls: never the connection of a change.
    if (!reader.connection.open_reader(path, false))
        return false;
    // The pages a connection keeps cached between calls stay resident; a
    // few dozen hold the inner pages of the indexes of a large database, the
    // rest the kernel caches anyway. Without the limit the cache is only an
    // optimisation lost, so a failure is not one of the call.
    reader.connection.exec(kHeldCacheSize, 1);
    if (!reader.statement.prepare(reader.connection, kSelectUser, deadline)) {
        reader.close();
        return false;
    }
    reader.path = path;
    reader.stamp = stamp;
    return true;
}

// Ends the step of a held selection on every way out of get_user, and drops
// the connection after a failed query.
struct HeldStep {
    HeldReader *reader = nullptr;
    bool failed = false;
    ~HeldStep()
    {
        if (reader == nullptr)
            return;
        reader->statement.reset();
        if (failed)
            reader->close();
    }
};

int get_user(const char *address, auth_user_callback callback, void *context)
{
    const char *at = address != nullptr ? strchr(address, '@') : nullptr;
    if (at == nullptr || at == address || at[1] == '\0') {
        halvo_log(LOG_ERR, "Invalid mail address '%s'", address != nullptr ? address : "");
        return -1;
    }
    const int local_length = static_cast<int>(at - address);
    const char *domain = at + 1;

    authdb::Connection own_connection;
    authdb::Statement own_statement;
    authdb::Connection *connection = &own_connection;
    authdb::Statement *statement = &own_statement;
    HeldStep held_step;
    HeldReader &reader = held_reader();
    const struct timespec *deadline = reader_deadline().get();
    if (reader.wanted) {
        if (!held_selection(reader, deadline))
            return -1;
        connection = &reader.connection;
        statement = &reader.statement;
        held_step.reader = &reader;
    } else if (!own_connection.open_reader(authdb::database_path()) ||
               !own_statement.prepare(own_connection, kSelectUser, deadline)) {
        return -1;
    }
    if (!statement->bind_text(1, address, local_length)) {
        halvo_log(LOG_ERR, "Unable to bind parameter mailname '%.*s' to SQL statement for query '%s': %s",
                  local_length, address, kSelectUser, connection->message());
        held_step.failed = true;
        return -1;
    }
    if (!statement->bind_text(2, domain)) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain name '%s' to  SQL statement for query '%s': %s", domain,
                  kSelectUser, connection->message());
        held_step.failed = true;
        return -1;
    }
    const int status = statement->step(deadline);
    if (status == SQLITE_DONE) {
        halvo_log(LOG_INFO, "No such user '%s' in mail authorization database", address);
        return 1;
    }
    if (status != SQLITE_ROW) {
        halvo_log(LOG_ERR, "Unable to execute the user selection query: %s", connection->message());
        held_step.failed = true;
        return -1;
    }
    const char *enciphered = statement->text(0);
    const char *crypted = statement->text(1);
    if (!has_password(enciphered, crypted)) {
        halvo_log(LOG_INFO, "NULL password fields (both plain and encrypted) for user %s, skipped", address);
        return -1;
    }
    const int result = report_user(address, enciphered, crypted, statement->integer(2), statement->integer(3),
                                   callback, context);
    return result == kSkipped ? -1 : result;
}

// Reports the rows of a prepared user query (its parameters bound).
int report_rows(const authdb::Connection &connection, authdb::Statement &statement, auth_user_callback callback,
                void *context)
{
    int result = 1;
    for (;;) {
        const int status = statement.step();
        if (status == SQLITE_DONE)
            return result;
        if (status != SQLITE_ROW) {
            halvo_log(LOG_ERR, "Unable to execute the user selection query: %s", connection.message());
            return -1;
        }
        const char *address = statement.text(0);
        if (address == nullptr || *address == '\0') {
            halvo_log(LOG_WARNING, "NULL or empty mail address stored in the database, skipped");
            continue;
        }
        const char *enciphered = statement.text(1);
        const char *crypted = statement.text(2);
        if (!has_password(enciphered, crypted)) {
            halvo_log(LOG_INFO, "empty password properties (both plain and encrypted) for user %s, skipped", address);
            continue;
        }
        const int reported = report_user(address, enciphered, crypted, statement.integer(3), statement.integer(4),
                                         callback, context);
        if (reported == kSkipped)
            continue;
        result = reported;
        if (result <= 0)
            return result;
    }
}

// Opens and prepares the user query with its tail into the two owners; a
// connection to be handed over is never the one of a change.
bool prepare_user_query(authdb::Connection &connection, authdb::Statement &statement, const char *tail,
                        std::string *query, bool handed_over = false)
{
    try {
        *query = kUserQuery;
        if (tail != nullptr) {
            *query += " ";
            *query += tail;
        }
    } catch (const std::bad_alloc &) {
        halvo_log(LOG_CRIT, "Insufficient memory");
        return false;
    }
    return connection.open_reader(authdb::database_path(), !handed_over) &&
           statement.prepare(connection, query->c_str());
}

int find_user_by_name(const char *mailname, auth_user_callback callback, void *context)
{
    authdb::Connection connection;
    authdb::Statement statement;
    std::string query;
    if (!prepare_user_query(connection, statement, kByNameTail, &query))
        return -1;
    if (!statement.bind_text(1, mailname)) {
        halvo_log(LOG_ERR, "Unable to bind parameter mailname '%s' to  SQL statement: %s", mailname,
                  connection.message());
        return -1;
    }
    return report_rows(connection, statement, callback, context);
}

int for_each_user(auth_user_callback callback, void *context)
{
    authdb::Connection connection;
    authdb::Statement statement;
    std::string query;
    if (!prepare_user_query(connection, statement, kOrderedTail, &query))
        return -1;
    return report_rows(connection, statement, callback, context);
}

// Whether the query, its texts bound in order, gives a row: 1, 0 or -1.
int has_row(const char *query, const char *first, const char *second)
{
    authdb::Connection connection;
    authdb::Statement statement;
    if (!connection.open_reader(authdb::database_path()) || !statement.prepare(connection, query))
        return -1;
    if (!statement.bind_text(1, first) || (second != nullptr && !statement.bind_text(2, second))) {
        halvo_log(LOG_ERR, "Unable to bind parameters to SQL statement for query '%s': %s", query,
                  connection.message());
        return -1;
    }
    const int status = statement.step();
    if (status == SQLITE_ROW)
        return 1;
    if (status == SQLITE_DONE)
        return 0;
    halvo_log(LOG_ERR, "Unable to execute the query '%s': %s", query, connection.message());
    return -1;
}

int prepare_for_caller(sqlite3 **database, sqlite3_stmt **statement, const char *tail)
{
    *database = nullptr;
    *statement = nullptr;
    authdb::Connection connection;
    authdb::Statement prepared;
    std::string query;
    if (!prepare_user_query(connection, prepared, tail, &query, true))
        return -1;
    // SQLite keeps its own copy of the query text.
    *statement = prepared.release();
    *database = connection.release();
    return 0;
}

}  // namespace

extern "C" {

int auth_db_get_user(const char *address, auth_user_callback callback, void *context)
{
    return authdb::guarded(-1, [&] { return get_user(address, callback, context); });
}

void auth_db_hold_reader(void)
{
    held_reader().wanted = true;
}

void auth_db_release_reader(void)
{
    HeldReader &reader = held_reader();
    reader.wanted = false;
    reader.close();
}

void auth_db_set_reader_deadline(const struct timespec *deadline)
{
    ReaderDeadline &kept = reader_deadline();
    kept.set = deadline != nullptr;
    if (deadline != nullptr)
        kept.moment = *deadline;
}

int auth_db_find_user_by_name(const char *mailname, auth_user_callback callback, void *context)
{
    return authdb::guarded(-1, [&] { return find_user_by_name(mailname, callback, context); });
}

int auth_db_for_each_user(auth_user_callback callback, void *context)
{
    return authdb::guarded(-1, [&] { return for_each_user(callback, context); });
}

int auth_db_prepare_user_query(sqlite3 **database, sqlite3_stmt **statement, const char *tail)
{
    return authdb::guarded(-1, [&] { return prepare_for_caller(database, statement, tail); });
}

int auth_db_has_user(const char *mailname, const char *domain)
{
    return authdb::guarded(-1, [&] { return has_row(kUserPresent, mailname, domain); });
}

int auth_db_has_domain(const char *domain)
{
    return authdb::guarded(-1, [&] { return has_row(kDomainPresent, domain, nullptr); });
}

}  // extern "C"
