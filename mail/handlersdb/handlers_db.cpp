/*
 * Stores mail handlers as rows of an SQLite table and adds, removes, switches, copies, renames and
 * looks them up. A call works on the caller's connection or, when that is null, on one opened for
 * the path in database_path; finish closes it and turns the outcome into 0 or -1. Changes to a
 * whole domain first gather rows into a list, then handlers_in_transaction hands the records one
 * by one to a single-record function. Inner calls are passed the open connection, so they join its
 * transaction. Statements end before finish runs.
 */
#include "mail/handlersdb/handlers_db.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/sqlite_db.h"
#include "foundation/syslib/sqlite_connection.h"

namespace {

// The primary key spans six columns but not priority, enabled or protected. Storing a handler
// again with priority 10 instead of 5 therefore replaces its row, while a different executable
// makes a second row. The surrounding transaction creates the table and its indexes together or
// not at all.
const char kSchema[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE handlers (queue INTEGER, type INTEGER, enabled BOOLEAN, priority INTEGER, "
    "name VARCHAR(255) NOT NULL, address VARCHAR(2048) NOT NULL, executable VARCHAR(2048) NOT NULL, "
    "context VARCHAR(2048) NOT NULL, protected BOOLEAN NOT NULL default 0, "
    "CONSTRAINT uniq_entries_constaraint PRIMARY KEY (queue, type, name, address, executable, context));"
    "CREATE INDEX idx1 ON handlers(queue, type, enabled, address);"
    "CREATE INDEX idx2 ON handlers(queue, type, enabled, address, priority);"
    "CREATE INDEX idx3 ON handlers(name, queue, type, address);"
    "CREATE INDEX idx4 ON handlers(name, queue, type);"
    "COMMIT;";

// The context column is NOT NULL, so a null context is stored as this text.
const char kNoContext[] = "none";

// Built on first use, so it is ready even for a call made during static initialization. A c_str()
// taken from it is good until the path is next set.
std::string &database_path()
{
    static std::string path = HANDLERS_DB_DEFAULT_PATH;
    return path;
}

using halvo::sqlitedb::Connection;

// Matters just for a connection opened here; a borrowed one is used with the rights it already
// has.
enum class Access { kWrite, kRead };

// The connection of one call: the caller's, or one opened here (closed when
// the call ends). false after the message. A full disk is reported with the
// database's file and the system's cause, which SQLite's message names
// neither of.
bool open_database(Connection &connection, sqlite3 *given, Access access)
{
    connection.set_full_disk_note(database_path().c_str());
    if (given != nullptr) {
        connection.borrow(given);
        return true;
    }
    const char *path = database_path().c_str();
    return access == Access::kWrite ? connection.open_writer(path) : connection.open_reader(path);
}

// A statement of the shared layer with this database's messages.
class Statement : public halvo::sqlitedb::Statement {
public:
    // Keeps a reference, so the connection must outlive the statement.
    explicit Statement(const Connection &connection) : connection_(connection) {}

    // false after "Unable to prepare SQL statement for query '%s': %s".
    bool prepare(const char *sql) { return halvo::sqlitedb::Statement::prepare(connection_, sql); }

    // The binds log "Unable to bind parameter <parameter> to <query>: %s".
    bool bind(int index, int value, const char *parameter, const char *query)
    {
        return bound(bind_int(index, value), parameter, query);
    }
    bool bind(int index, const char *value, const char *parameter, const char *query)
    {
        return bound(bind_text(index, value), parameter, query);
    }

    // Runs a statement that gives no rows. false after "<failure>: %s".
    bool run(const char *failure)
    {
        // A row counts as failure here too, so SELECT statements use step() directly.
        if (step() == SQLITE_DONE)
            return true;
        halvo_log(LOG_ERR, "%s: %s", failure, error());
        return false;
    }

    int integer(int column) const { return static_cast<int>(halvo::sqlitedb::Statement::integer(column)); }
    const char *error() const { return connection_.message(); }

private:
    // Takes the result of a bind already made, so the connection's message still belongs to that
    // bind when it is logged.
    bool bound(bool ok, const char *parameter, const char *query)
    {
        if (ok)
            return true;
        halvo_log(LOG_ERR, "Unable to bind parameter %s to %s: %s", parameter, query, error());
        return false;
    }

    const Connection &connection_;
};

// A statement without parameters or rows (BEGIN, END, ROLLBACK), silently.
bool run_plain(const Connection &connection, const char *sql)
{
    halvo::sqlitedb::Statement statement;
    // Finalizing keeps the step's message for the caller's report.
    return statement.try_prepare(connection, sql) == SQLITE_OK && statement.step() == SQLITE_DONE;
}

// The result of a call: -1 when the work failed or the own connection could
// not be closed.
int finish(Connection &connection, bool ok)
{
    // The close comes first and does not depend on ok, so a failed call leaves no connection of
    // its own open. Statements must be finalized by then: sqlite3_close refuses to close a
    // connection that still has some.
    const bool closed = connection.close() == SQLITE_OK;
    return ok && closed ? 0 : -1;
}

bool is_global(const handler_record *record)
{
    return record->type == HANDLER_TYPE_GLOBAL;
}

// true when a statement chooses the record's handler by its address; for a
// global or address-less record it takes every address of the record's
// name, type and queue.
bool chooses_by_address(const handler_record *record)
{
    // The address "all" counts as no address even for a sender or recipient handler. The compare
    // is exact, so "ALL" would be taken as an ordinary address.
    return !is_global(record) && record->address != nullptr && record->address[0] != '\0' &&
           strcmp(record->address, HANDLER_GLOBAL_ALL) != 0;
}

// true when the text after the first "@" of address is exactly domain (an
// empty domain holds no address).
bool address_in_domain(const char *address, const char *domain)
{
    const char *at = address != nullptr ? strchr(address, '@') : nullptr;
    return at != nullptr && domain[0] != '\0' && strcmp(at + 1, domain) == 0;
}

// The domain part of a full address, or the text itself ("" for null, which
// no stored address matches).
const char *domain_of(const char *address_or_domain)
{
    if (address_or_domain == nullptr)
        return "";
    const char *at = strchr(address_or_domain, '@');
    return at != nullptr ? at + 1 : address_or_domain;
}

// Counts bytes, and a length equal to the limit still fits.
bool address_fits(const std::string &address)
{
    if (address.size() <= HANDLERS_MAX_ADDRESS_LENGTH)
        return true;
    halvo_log(LOG_ERR, "Mail handler address is longer than %d characters: %s", HANDLERS_MAX_ADDRESS_LENGTH,
              address.c_str());
    return false;
}

// The SQL must have exactly one parameter. Being a function of its own, it finalizes the statement
// before the caller closes the connection.
int exec_text(Connection &connection, const char *sql, const char *text)
{
    Statement statement(connection);
    const bool ok = statement.prepare(sql) && statement.bind(1, text, "param", "query") &&
                    statement.run("Unable to execute do action on handlers database");
    return ok ? 0 : -1;
}

// Lists the handlers of a domain on an open connection.
int list_by_domain(const Connection &database, handler_list *list, const char *address_or_domain)
{
    const char *domain = domain_of(address_or_domain);
    Statement statement(database);
    if (!statement.prepare("SELECT priority, type, queue, name, address, executable, context, enabled "
                           "FROM handlers WHERE address LIKE '%' || ? || '%'") ||
        !statement.bind(1, domain, "'address'", "the 'SELECT' query"))
        return -1;
    int result;
    while ((result = statement.step()) == SQLITE_ROW) {
        // LIKE is only a coarse filter: it ignores case and finds the
        // domain anywhere in the address.
        if (!address_in_domain(statement.text(4), domain))
            continue;
        // The record merely borrows the column texts, which SQLite keeps until the next step.
        // handler_list_add copies them in time, and the record itself must not be cleared or
        // freed, since it does not own them.
        handler_record record;
        handler_record_init(&record);
        record.priority = statement.integer(0);
        record.type = static_cast<handler_type>(statement.integer(1));
        record.queue = static_cast<handler_queue>(statement.integer(2));
        record.name = const_cast<char *>(statement.text(3));
        record.address = const_cast<char *>(statement.text(4));
        record.executable = const_cast<char *>(statement.text(5));
        record.context = const_cast<char *>(statement.text(6));
        record.enabled = statement.integer(7);
        if (handler_list_add(list, &record) != 0) {
            // Records added before the failure stay in the list; freeing them is up to its owner.
            halvo_log(LOG_ERR, "Unable to save the data from SELECT query");
            return -1;
        }
    }
    // The loop ends on the last row and on an error alike; this tells them apart, so a partial
    // list is not reported as success.
    if (result != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to select data from handlers database: %s", statement.error());
        return -1;
    }
    return 0;
}

// Sets the enabled flag of the handlers stored under exactly this address.
bool enable_address(const Connection &database, const char *address, int enabled)
{
    // An address without rows is a success as well, because an UPDATE that changes nothing still
    // ends with SQLITE_DONE.
    Statement statement(database);
    return statement.prepare("UPDATE OR REPLACE handlers SET enabled=? WHERE address=?") &&
           statement.bind(1, enabled, "'enabled'", "the 'UPDATE' query") &&
           statement.bind(2, address, "'address'", "the 'UPDATE' query") &&
           statement.run("Unable to execute update record into handlers database");
}

// A copy of a stored row under a new address. Columns: priority, type,
// queue, name, executable, context, enabled.
bool add_copy(const Statement &row, const std::string &address, handler_list *copies)
{
    // Borrows the row's texts and the address for the time of handler_list_add. The protected flag
    // is not among the columns, so a copy carries the 0 set by handler_record_init.
    handler_record record;
    handler_record_init(&record);
    record.priority = row.integer(0);
    record.type = static_cast<handler_type>(row.integer(1));
    record.queue = static_cast<handler_queue>(row.integer(2));
    record.name = const_cast<char *>(row.text(3));
    record.executable = const_cast<char *>(row.text(4));
    record.context = const_cast<char *>(row.text(5));
    // A stored value other than 1 becomes 0.
    record.enabled = row.integer(6) == 1 ? 1 : 0;
    record.address = const_cast<char *>(address.c_str());
    if (handler_list_add(copies, &record) == 0)
        return true;
    halvo_log(LOG_ERR, "Unable to save the data from SELECT query");
    return false;
}

// The copies of the handlers of one address (mailname mode).
bool collect_address_copies(const Connection &database, const std::string &old_address, const std::string &new_address,
                            handler_list *copies)
{
    // The address is compared as a whole, so unlike the domain mode no further check of the rows
    // is needed.
    Statement statement(database);
    if (!statement.prepare("SELECT priority, type, queue, name, executable, context, enabled "
                           "FROM handlers WHERE address=?") ||
        !statement.bind(1, old_address.c_str(), "'address'", "the 'SELECT' query"))
        return false;
    int result;
    while ((result = statement.step()) == SQLITE_ROW)
        if (!add_copy(statement, new_address, copies))
            return false;
    if (result != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to select data from handlers database: %s", statement.error());
        return false;
    }
    return true;
}

// The copies of the handlers of a domain and of its addresses (domain mode).
bool collect_domain_copies(const Connection &database, const char *domain, const char *new_domain, handler_list *copies)
{
    // The address is selected last, as column 7, so that columns 0 to 6 are the ones add_copy
    // expects in both modes.
    Statement statement(database);
    if (!statement.prepare("SELECT priority, type, queue, name, executable, context, enabled, address "
                           "FROM handlers WHERE address LIKE '%' || ? || '%'") ||
        !statement.bind(1, domain, "'address'", "the 'SELECT' query"))
        return false;
    int result;
    while ((result = statement.step()) == SQLITE_ROW) {
        const char *address = statement.text(7);
        if (address == nullptr)
            continue;
        const char *at = strchr(address, '@');
        std::string new_address;
        if (at != nullptr) {
            if (!address_in_domain(address, domain))
                continue;
            new_address.assign(address, static_cast<size_t>(at - address));
            new_address += '@';
            new_address += new_domain;
        } else {
            if (strcmp(address, domain) != 0)
                continue;
            new_address = new_domain;
        }
        // One address that grows too long ends the whole collection. Nothing is stored at this
        // point, so the table stays unchanged.
        if (!address_fits(new_address) || !add_copy(statement, new_address, copies))
            return false;
    }
    if (result != SQLITE_DONE) {
        halvo_log(LOG_ERR, "Unable to select data from handlers database: %s", statement.error());
        return false;
    }
    return true;
}

// Frees a handler list when it goes out of scope.
class ListGuard {
public:
    ListGuard() { handler_list_init(&list_); }
    // A copy would hold the same head pointer, and the nodes would be freed twice.
    ListGuard(const ListGuard &) = delete;
    ListGuard &operator=(const ListGuard &) = delete;
    ~ListGuard() { handler_list_free(&list_); }
    handler_list *get() { return &list_; }
    // Lends the head for reading; the guard still owns the nodes and must outlive the use.
    handler_list list() const { return list_; }

private:
    handler_list list_;
};

}  // namespace

// Takes effect for connections opened afterwards; null brings back the default path. The text is
// copied into the string, so the caller may free its own.
void handlers_db_set_path(const char *path)
{
    database_path() = path != nullptr ? path : HANDLERS_DB_DEFAULT_PATH;
}

int handlers_db_create(void)
{
    const char *path = database_path().c_str();
    // The directory is heap memory to be freed here; null is reported as out of memory.
    char *directory = parent_dir(path);
    if (directory == nullptr) {
        halvo_log(LOG_CRIT, "Unable to create directory for mail handlers database for(%s): %s", path,
                  strerror(ENOMEM));
        return -1;
    }
    // A bare file name has no directory part to make.
    const bool made = strcmp(directory, path) == 0 || mkdir_p(directory);
    // Saved at once, because free and the logging may change errno. It is used just when mkdir_p
    // failed; for a bare file name it holds an older value that nobody reads.
    const int error = errno;
    free(directory);
    if (!made) {
        halvo_log(LOG_CRIT, "Unable to create directory for mail handlers database for(%s): %s", path,
                  strerror(error));
        return -1;
    }
    return sqlite_create_db(path, kSchema, "mail handlers");
}

int handlers_insert(sqlite3 *connection, const handler_record *record)
{
    const char *address = record->address;
    if (is_global(record) && (address = handler_global_address(address)) == nullptr)
        return -1;
    Connection database;
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    static const char kQuery[] = "the 'INSERT' query";
    // The statement lives in the inner block so that it is finalized before finish closes the
    // connection. The functions below use the same shape.
    bool ok;
    {
        Statement statement(database);
        ok = statement.prepare("INSERT OR REPLACE INTO handlers(priority, name, type, address, queue, executable, "
                               "context, protected, enabled) VALUES(?, ?, ?, LOWER(?), ?, ?, ?, ?, ?)") &&
             statement.bind(1, record->priority, "'priority'", kQuery) &&
             statement.bind(2, record->name, "'name'", kQuery) &&
             statement.bind(3, record->type, "'type'", kQuery) &&
             statement.bind(4, address, "'address'", kQuery) &&
             statement.bind(5, record->queue, "'queue'", kQuery) &&
             statement.bind(6, record->executable, "'executable'", kQuery) &&
             statement.bind(7, record->context != nullptr ? record->context : kNoContext, "'context'", kQuery) &&
             statement.bind(8, record->protect_on_restore, "'protect_on_restore'", kQuery) &&
             statement.bind(9, record->enabled, "'enabled'", kQuery) &&
             statement.run("Unable to execute insert record into handlers database");
    }
    // Inside handlers_in_transaction the connection is borrowed, so finish here does not end the
    // work of the list.
    return finish(database, ok);
}

int handlers_delete(sqlite3 *connection, const handler_record *record)
{
    Connection database;
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    static const char kQuery[] = "the 'DELETE' query";
    // Decides both the SQL text and the numbering of the parameters: queue is parameter 4 with an
    // address and 3 without, so the two must change together.
    const bool by_address = chooses_by_address(record);
    bool ok;
    {
        Statement statement(database);
        // The address goes through LOWER as in handlers_insert, so the spelling given to the
        // insert also finds the row. Deleting a handler that does not exist is a success, as the
        // statement still ends with SQLITE_DONE.
        ok = statement.prepare(by_address
                                   ? "DELETE FROM handlers WHERE name=? AND type=? AND address=LOWER(?) AND queue=?"
                                   : "DELETE FROM handlers WHERE name=? AND type=? AND queue=?") &&
             statement.bind(1, record->name, "'name'", kQuery) && statement.bind(2, record->type, "'type'", kQuery) &&
             (by_address ? statement.bind(3, record->address, "'address'", kQuery) &&
                               statement.bind(4, record->queue, "'queue'", kQuery)
                         : statement.bind(3, record->queue, "'queue'", kQuery)) &&
             statement.run("Unable to execute delete record from handlers database");
    }
    return finish(database, ok);
}

int handlers_set_enabled(sqlite3 *connection, const handler_record *record, int enabled)
{
    Connection database;
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    static const char kQuery[] = "the 'UPDATE' query";
    // The address is the last parameter, so the first four keep their numbers in both forms and
    // the fifth is bound just when the SQL has it.
    const bool by_address = chooses_by_address(record);
    bool ok;
    {
        Statement statement(database);
        // The flag is stored as given. OR REPLACE has no key conflict to settle here, since
        // enabled is not part of the primary key.
        ok = statement.prepare(
                 by_address ? "UPDATE OR REPLACE handlers SET enabled=? WHERE name=? AND type=? AND queue=? AND address=?"
                            : "UPDATE OR REPLACE handlers SET enabled=? WHERE name=? AND type=? AND queue=?") &&
             statement.bind(1, enabled, "'enabled'", kQuery) && statement.bind(2, record->name, "'name'", kQuery) &&
             statement.bind(3, record->type, "'type'", kQuery) && statement.bind(4, record->queue, "'queue'", kQuery) &&
             (!by_address || statement.bind(5, record->address, "'address'", kQuery)) &&
             statement.run("Unable to execute update record into handlers database");
    }
    return finish(database, ok);
}

// Fixes the flag so that the function has the shape of a handler_operation for
// handlers_in_transaction. The enabled field of the record is not looked at.
int handler_enable(sqlite3 *connection, const handler_record *record)
{
    return handlers_set_enabled(connection, record, 1);
}

int handler_disable(sqlite3 *connection, const handler_record *record)
{
    return handlers_set_enabled(connection, record, 0);
}

int handlers_in_transaction(handler_list list, sqlite3 *connection, handler_operation operation)
{
    Connection database;
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    // SQLite does not nest transactions, so BEGIN fails when the caller's connection is already
    // inside one. An empty list still begins and ends a transaction and gives 0.
    if (!run_plain(database, "BEGIN TRANSACTION;")) {
        halvo_log(LOG_ERR, "Unable to begin sqlite transaction: %s", database.message());
        return finish(database, false);
    }
    // A failed record does not stop the others: when the second of three fails, the first and
    // third are still committed and the result is -1. A -1 therefore does not mean that nothing
    // changed.
    bool all_stored = true;
    for (handler_list_node *node = list; node != nullptr; node = node->next) {
        // The operation gets the open connection, not the caller's argument, which may be null.
        // With null it would open a second connection outside this transaction and run into its
        // lock.
        if (operation(database.get(), node->record) == 0)
            continue;
        all_stored = false;
        // A failure that ended the transaction (SQLite rolls back on a full
        // disk) leaves nothing to commit, and the rest would each be a
        // change of its own: the operation's message is the report.
        if (!database.in_transaction())
            return finish(database, false);
    }
    // END is another name for COMMIT in SQLite; the changes become permanent here.
    if (!run_plain(database, "END TRANSACTION;")) {
        halvo_log(LOG_ERR, "Unable to end sqlite transaction: %s", database.message());
        // The caller's connection must not stay inside the failed
        // transaction.
        if (database.in_transaction())
            run_plain(database, "ROLLBACK;");
        return finish(database, false);
    }
    return finish(database, all_stored);
}

// Runs SQL of the caller's with text as its single parameter. Binding the text keeps quotes in it
// from becoming part of the SQL.
int handlers_exec_text(sqlite3 *connection, const char *statement, const char *text)
{
    Connection database;
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    const int result = exec_text(database, statement, text);
    return finish(database, result == 0);
}

// Removes the handlers of this name in every queue and type and under every address.
int handlers_delete_by_name(sqlite3 *connection, const char *name)
{
    return handlers_exec_text(connection, "DELETE FROM handlers WHERE name=?", name);
}

// The whole address must match; for a domain this takes the rows stored under the bare domain and
// leaves those of its mailboxes.
int handlers_delete_by_address(sqlite3 *connection, const char *address)
{
    return handlers_exec_text(connection, "DELETE FROM handlers WHERE address=?", address);
}

// Adds to the list without emptying it, so it must have been set up with handler_list_init. After
// a failure it may hold part of the rows, and the caller frees it in both cases.
int handlers_list_by_domain(sqlite3 *connection, handler_list *list, const char *address_or_domain)
{
    Connection database;
    if (!open_database(database, connection, Access::kRead))
        return -1;
    const int result = list_by_domain(database, list, address_or_domain);
    return finish(database, result == 0);
}

int handlers_delete_by_domain(sqlite3 *connection, const char *domain)
{
    // With a null connection the listing and the deletion each open their own, so another process
    // can change rows in between. The guard frees the list on each return.
    ListGuard handlers;
    if (handlers_list_by_domain(connection, handlers.get(), domain) != 0) {
        halvo_log(LOG_ERR, "Get handlers list");
        return -1;
    }
    // handlers_delete goes by name, type, address and queue, so handlers that differ just in
    // executable or context go together; deleting one of them again is no error.
    if (handlers_in_transaction(handlers.list(), connection, handlers_delete) != 0) {
        halvo_log(LOG_ERR, "Unable to add records into handlers database");
        return -1;
    }
    return 0;
}

int handlers_enable_by_domain(sqlite3 *connection, const char *domain, int enabled)
{
    Connection database;
    // Opened for writing although a read comes first, because the same connection also carries the
    // updates. The steps below borrow it through database.get().
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    ListGuard handlers;
    // A full address is the domain part of no address: only the handlers
    // stored under it change, not every handler of the domain after its "@".
    const bool is_address = domain != nullptr && strchr(domain, '@') != nullptr;
    if (!is_address && list_by_domain(database, handlers.get(), domain) != 0) {
        halvo_log(LOG_ERR, "Unable to select mail handlers");
        return finish(database, false);
    }
    // Just 1 enables; 2 or -1 would disable.
    const int flag = enabled == 1 ? 1 : 0;
    // The domain's own handlers are set even when some address failed; the
    // failure still shows in the result.
    const bool all_set = handlers_in_transaction(handlers.list(), database.get(),
                                                 flag == 1 ? handler_enable : handler_disable) == 0;
    // Runs after the transaction has ended. The call stands on its own line because inside the &&
    // below it would be skipped after a failure.
    const bool domain_set = enable_address(database, domain, flag);
    return finish(database, all_set && domain_set);
}

int handlers_enable_by_name(sqlite3 *connection, const char *name, int enabled)
{
    Connection database;
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    static const char kQuery[] = "the 'UPDATE' query";
    bool ok;
    {
        Statement statement(database);
        // Reaches the handlers of this name in every type, queue and address. A name without rows
        // is a success.
        ok = statement.prepare("UPDATE OR REPLACE handlers SET enabled=? WHERE name=?") &&
             statement.bind(1, enabled, "'enabled'", kQuery) && statement.bind(2, name, "'name'", kQuery) &&
             statement.run("Unable to execute update record into handlers database");
    }
    return finish(database, ok);
}

int handlers_clone_address(sqlite3 *connection, const char *mailname, const char *domain,
                           const char *new_mailname, const char *new_domain)
{
    // A null mailname selects the domain mode, where the old domain must not be empty. Both
    // domains must be given in either mode.
    if (domain == nullptr || new_domain == nullptr || (mailname == nullptr && domain[0] == '\0')) {
        halvo_log(LOG_ERR, "Mail handler domain is missing");
        return -1;
    }
    std::string old_address;
    std::string new_address;
    if (mailname != nullptr) {
        old_address = std::string(mailname) + "@" + domain;
        new_address = std::string(new_mailname != nullptr && new_mailname[0] != '\0' ? new_mailname : mailname) +
                      "@" + new_domain;
        if (!address_fits(old_address) || !address_fits(new_address))
            return -1;
    }
    Connection database;
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    // The rows are gathered before the first insert, because SQLite leaves it open whether a
    // running SELECT also returns rows added meanwhile on the same connection.
    ListGuard copies;
    const bool collected = mailname != nullptr
                               ? collect_address_copies(database, old_address, new_address, copies.get())
                               : collect_domain_copies(database, domain, new_domain, copies.get());
    if (!collected)
        return finish(database, false);
    // handlers_insert lowers the new address and replaces a row that already has the same key, so
    // repeating a clone adds no duplicates. When one copy fails, the others may already be
    // committed.
    if (handlers_in_transaction(copies.list(), database.get(), handlers_insert) != 0) {
        halvo_log(LOG_ERR, "Unable to add records into handlers database");
        return finish(database, false);
    }
    return finish(database, true);
}

// Looks up the rows with the queue, type, enabled flag and address of key; its other fields are
// ignored. The list is added to, not emptied, and may hold part of the rows after a failure.
int handlers_select(sqlite3 *connection, handler_list *list, const handler_record *key)
{
    const char *address = key->address;
    if (is_global(key)) {
        // Null means "all", but the empty text is refused here, whereas handler_global_address
        // accepts it.
        if (address == nullptr) {
            address = HANDLER_GLOBAL_ALL;
        } else if (strcmp(address, HANDLER_GLOBAL_ALL) != 0 && strcmp(address, HANDLER_GLOBAL_ALL_RECIPIENTS) != 0) {
            halvo_log(LOG_ERR, "Incorrect recipient address for global handler `%s', expected [NULL|%s|%s]", address,
                      HANDLER_GLOBAL_ALL, HANDLER_GLOBAL_ALL_RECIPIENTS);
            return -1;
        }
    }
    // The null test must come first, since address_fits builds a std::string, which cannot be made
    // from null.
    if (address != nullptr && !address_fits(address))
        return -1;
    Connection database;
    if (!open_database(database, connection, Access::kRead))
        return -1;
    static const char kQuery[] = "the 'SELECT' query";
    bool ok;
    {
        Statement statement(database);
        // The highest priority comes first, but handler_list_add pushes at the head: rows with
        // priorities 30, 20 and 10 stand in the list as 10, 20, 30.
        ok = statement.prepare("SELECT executable, context, name FROM handlers "
                               "WHERE queue=? AND type=? AND enabled=? AND address=? ORDER BY priority DESC") &&
             statement.bind(1, key->queue, "'queue'", kQuery) && statement.bind(2, key->type, "'type'", kQuery) &&
             statement.bind(3, key->enabled, "'enabled'", kQuery) &&
             statement.bind(4, address, "'address'", kQuery);
        int result = SQLITE_DONE;
        // A failed prepare or bind has already been logged; ok then keeps the loop from stepping.
        // It also ends the loop after a failed add.
        while (ok && (result = statement.step()) == SQLITE_ROW) {
            // Borrows texts from the statement and the address from key or a constant; the list
            // stores its own copies. Priority is not selected, so it stays 0 in the results.
            handler_record record;
            handler_record_init(&record);
            record.type = key->type;
            record.queue = key->queue;
            record.enabled = key->enabled;
            record.address = const_cast<char *>(address);
            record.executable = const_cast<char *>(statement.text(0));
            record.context = const_cast<char *>(statement.text(1));
            record.name = const_cast<char *>(statement.text(2));
            if (handler_list_add(list, &record) != 0) {
                halvo_log(LOG_ERR, "Unable to save the data from SELECT query");
                ok = false;
            }
        }
        // Reached with ok still true when stepping stopped by itself, so an unfinished read is
        // reported once and not mixed up with a failed add.
        if (ok && result != SQLITE_DONE) {
            halvo_log(LOG_ERR, "Unable to get data from mail handlers database: %s", statement.error());
            ok = false;
        }
    }
    return finish(database, ok);
}

// The new address comes before the old one, in the order of the SQL parameters. The whole address
// is compared, so renaming a domain's own rows leaves its mailboxes alone.
int handlers_rename_address(sqlite3 *connection, const char *new_address, const char *old_address)
{
    Connection database;
    if (!open_database(database, connection, Access::kWrite))
        return -1;
    static const char kQuery[] = "the 'UPDATE' query";
    bool ok;
    {
        Statement statement(database);
        // The address is part of the primary key. If the new address already has a handler that
        // matches in queue, type, name, executable and context, OR REPLACE drops that row and
        // keeps the renamed one, with its priority and enabled flag.
        ok = statement.prepare("UPDATE OR REPLACE handlers SET address=? WHERE address=?") &&
             statement.bind(1, new_address, "new 'address'", kQuery) &&
             statement.bind(2, old_address, "old 'address'", kQuery) &&
             statement.run("Unable to execute update record into handlers database");
    }
    return finish(database, ok);
}
