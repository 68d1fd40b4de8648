// The domain rows of passwd.db.

#include "mail/authdb/auth_db.h"
#include "mail/authdb/auth_db_sqlite.h"

namespace {

// Removes, renames and switches domain rows with one prepared statement each, its values bound as
// parameters. An extern C entry point runs inside guarded, with -1 as the failure value, and
// in_change hands the matching _on function the connection to work on. That function prepares,
// binds and steps once, and returns -1 at the first of these that fails. A result of 0 means that
// the statement ran, not that a row matched: an unknown domain gives 0 too.
const char kRemoveDomain[] = "DELETE FROM domains WHERE name=LOWER(?)";
// Users refer to a domain by its id, so they stay attached when its name changes. LOWER folds both
// the stored name and the one searched for, so Example.COM finds example.com; SQLite's built-in
// LOWER folds ASCII letters only.
const char kRenameDomain[] = "UPDATE domains SET name=LOWER(?) WHERE name=LOWER(?)";
const char kSetDomainStatus[] = "UPDATE domains SET status=? WHERE name=LOWER(?)";

// The schema's delete trigger removes the domain's users within the same statement, so no query on
// users is needed here.
int remove_domain_on(const authdb::Connection &connection, const char *domain)
{
    authdb::Statement statement;
    if (!statement.prepare(connection, kRemoveDomain))
        return -1;
    if (!statement.bind_text(1, domain)) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain name '%s' to  SQL statement for query '%s': %s", domain,
                  kRemoveDomain, connection.message());
        return -1;
    }
    if (statement.step() != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to execute the domain mail authorization removal query: %s: %s", domain,
                  connection.message());
        return -1;
    }
    return 0;
}

int remove_domain(const char *domain)
{
    return authdb::in_change(
        [&](const authdb::Connection &connection) { return remove_domain_on(connection, domain); });
}

int rename_domain_on(const authdb::Connection &connection, const char *old_domain, const char *new_domain)
{
    authdb::Statement statement;
    if (!statement.prepare(connection, kRenameDomain))
        return -1;
    // Parameters count from 1 in the order of the question marks: the new name belongs to SET, the
    // old one to WHERE. Swapped, the rename would run backwards.
    if (!statement.bind_text(1, new_domain)) {
        halvo_log(LOG_ERR, "Unable to bind parameter new domain name '%s' to SQL statement for query '%s': %s",
                  new_domain, kRenameDomain, connection.message());
        return -1;
    }
    if (!statement.bind_text(2, old_domain)) {
        halvo_log(LOG_ERR, "Unable to bind parameter old domain name '%s' to SQL statement for query '%s': %s",
                  old_domain, kRenameDomain, connection.message());
        return -1;
    }
    // The name column is UNIQUE, so a new name that another row already holds fails here and the
    // old row keeps its name.
    if (statement.step() != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to execute the mail domain authorization name change query: %s: %s", old_domain,
                  connection.message());
        return -1;
    }
    return 0;
}

int rename_domain(const char *old_domain, const char *new_domain)
{
    return authdb::in_change(
        [&](const authdb::Connection &connection) { return rename_domain_on(connection, old_domain, new_domain); });
}

int set_domain_status_on(const authdb::Connection &connection, const char *domain, int status)
{
    authdb::Statement statement;
    if (!statement.prepare(connection, kSetDomainStatus))
        return -1;
    if (!statement.bind_int(1, status)) {
        halvo_log(LOG_ERR, "Unable to bind parameter status '%d' for domain '%s' to SQL statement for query '%s': %s",
                  status, domain, kSetDomainStatus, connection.message());
        return -1;
    }
    if (!statement.bind_text(2, domain)) {
        halvo_log(LOG_ERR, "Unable to bind parameter domain name '%s' to  SQL statement for query '%s': %s", domain,
                  kSetDomainStatus, connection.message());
        return -1;
    }
    if (statement.step() != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to execute the mail domain authorization status change query: %s: %s", domain,
                  connection.message());
        return -1;
    }
    return 0;
}

int set_domain_status(const char *domain, int status)
{
    return authdb::in_change(
        [&](const authdb::Connection &connection) { return set_domain_status_on(connection, domain, status); });
}

}  // namespace

extern "C" {

int auth_db_remove_domain(const char *domain)
{
    return authdb::guarded(-1, [&] { return remove_domain(domain); });
}

int auth_db_rename_domain(const char *old_domain, const char *new_domain)
{
    return authdb::guarded(-1, [&] { return rename_domain(old_domain, new_domain); });
}

int auth_db_set_domain_status(const char *domain, int status)
{
    return authdb::guarded(-1, [&] { return set_domain_status(domain, status); });
}

// Status 0 is enabled and 1 is disabled; 0 is also the schema's default for a new row.
int auth_db_enable_domain(const char *domain)
{
    return auth_db_set_domain_status(domain, 0);
}

int auth_db_disable_domain(const char *domain)
{
    return auth_db_set_domain_status(domain, 1);
}

}  // extern "C"
