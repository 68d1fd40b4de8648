#ifndef HALVO_MAIL_HANDLERSDB_HANDLERS_DB_H
#define HALVO_MAIL_HANDLERSDB_HANDLERS_DB_H

// handlers.db, the SQLite database of mail handlers that the delivery side
// reads: one table, handlers, whose key is queue, type, name, address,
// executable and context (storing a handler with the key of an existing one
// replaces it). The file and its table must exist already: nothing here but
// handlers_db_create makes them, and a missing file is an open failure.
//
// Every function takes an open connection or null. With null it opens its
// own connection to the database path and closes it before it returns;
// writers open it read-write with a busy timeout of 50 ms, the readers
// (handlers_list_by_domain, handlers_select) read-only without one. Every
// prepare, step and close follows the busy rule of sqlite_busy.h: it is
// repeated for as long as another process keeps the database busy.
//
// Results are 0 on success and -1 on failure, after a message through
// halvo_log at LOG_ERR: "Unable to open database %s: %s" ("Unable to open
// database(readonly) %s: %s" for the readers), "Unable to prepare SQL
// statement for query '%s': %s", "Unable to bind parameter '<field>' to the
// '<verb>' query: %s" and the statement's own failure text below; each %s
// after the colon is SQLite's message, or "general DB errror" when there is
// no connection to ask; for a full disk (SQLITE_FULL) it is followed by
// " (<database file>: No space left on device)". Addresses are stored in lower case; every text
// reaches SQLite as a bound parameter.
//
// Concurrency: SQLite's locking serialises the writers and the delivery
// side; a list written by handlers_in_transaction is seen whole or not at
// all. Renames and alias additions copy rows; the old ones are removed by
// separate calls.

#include <sqlite3.h>

#include "mail/handlersdb/handler_record.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HANDLERS_DB_DEFAULT_PATH "/var/lib/halvo/mail/handlers/handlers.db"

// The longest address handlers_clone_address and handlers_select accept; a
// longer one is refused with "Mail handler address is longer than 501
// characters: %s".
#define HANDLERS_MAX_ADDRESS_LENGTH 501

// Sets the process-wide database path (null restores the default).
void handlers_db_set_path(const char *path);

// Creates the missing directories of the path (mode 0755; failure LOG_CRIT
// "Unable to create directory for mail handlers database for(%s): %s") and
// then the database file with the table and its indexes (sqlite_db.h).
int handlers_db_create(void);

// An operation on one record, as handlers_in_transaction runs it.
typedef int (*handler_operation)(sqlite3 *connection, const handler_record *record);

// Stores one handler ("INSERT OR REPLACE"), its address in lower case and a
// null context as "none". A global record's address is normalised first
// (handler_global_address); a refused one gives -1. Failure: "Unable to
// execute insert record into handlers database: %s".
int handlers_insert(sqlite3 *connection, const handler_record *record);

// Deletes the handler of the record's name, type, queue and address (the
// address compared in lower case). For a global record, or one whose address
// is null, "" or "all", the address is not compared: every handler of that
// name, type and queue goes. Failure: "Unable to execute delete record from
// handlers database: %s".
int handlers_delete(sqlite3 *connection, const handler_record *record);

// Sets the enabled flag of the handler chosen as by handlers_delete, but the
// address is compared exactly as given (not lower-cased). Failure: "Unable
// to execute update record into handlers database: %s".
int handlers_set_enabled(sqlite3 *connection, const handler_record *record, int enabled);
// handlers_set_enabled with 1 and 0.
int handler_enable(sqlite3 *connection, const handler_record *record);
int handler_disable(sqlite3 *connection, const handler_record *record);

// Runs operation on every record of the list, head first, inside one
// transaction ("Unable to begin sqlite transaction: %s", "Unable to end
// sqlite transaction: %s"). A record that fails does not stop the others:
// the transaction stores what it can, but the result is then -1. A failure
// that ends the transaction itself (SQLite rolls back on a full disk) stops
// there with -1: nothing is stored, and no record is changed on its own. An
// empty list gives an empty transaction and 0.
int handlers_in_transaction(handler_list list, sqlite3 *connection, handler_operation operation);

// Prepares statement, binds text as its one parameter and runs it. Failures:
// "Unable to bind parameter param to query: %s", "Unable to execute do action
// on handlers database: %s".
int handlers_exec_text(sqlite3 *connection, const char *statement, const char *text);
// Deletes every handler of the name; of the address, compared exactly.
int handlers_delete_by_name(sqlite3 *connection, const char *name);
int handlers_delete_by_address(sqlite3 *connection, const char *address);

// Adds to the list every handler whose address is a local part, "@" and the
// domain exactly (case-sensitive); given a full address, its domain part
// (after the first "@") is used. Records carry the stored fields, protected
// 0. Failures: "Unable to save the data from SELECT query", "Unable to
// select data from handlers database: %s"; the list keeps the rows added.
int handlers_list_by_domain(sqlite3 *connection, handler_list *list, const char *address_or_domain);

// Deletes every handler listed by handlers_list_by_domain for the domain
// (failures: "Get handlers list", "Unable to add records into handlers
// database").
int handlers_delete_by_domain(sqlite3 *connection, const char *domain);

// Sets the enabled flag (1 for 1, else 0) of every handler in the domain and
// then of the handlers whose address is the domain itself ("Unable to select
// mail handlers" when the listing fails). -1 also when some handler of the
// domain could not be changed; the domain's own handlers are still set.
// Given a full address (a text with "@"), which is the domain part of no
// address, only the handlers stored under exactly that address change; the
// other addresses of its domain keep theirs.
int handlers_enable_by_domain(sqlite3 *connection, const char *domain, int enabled);

// Sets the enabled flag of every handler of the name.
int handlers_enable_by_name(sqlite3 *connection, const char *name, int enabled);

// Copies handlers to a new address; the old rows stay. With a mailname, the
// handlers of "mailname@domain" are copied to "new_mailname@new_domain" (the
// mailname again when new_mailname is null or ""). With a null mailname
// (domain mode), those of every address in the domain (after its first "@"
// exactly the domain) are copied to the same local part in new_domain, and
// those whose address is the domain itself to new_domain; addresses in other
// domains, subdomains included, are not. A copy keeps priority, type, queue,
// name, executable, context and enabled; it is not protected. The copies are
// stored in one transaction on one connection; -1 when any of them failed.
// Other failures: "Unable to bind parameter 'address' to the 'SELECT' query:
// %s", "Unable to save the data from SELECT query", "Unable to select data
// from handlers database: %s", "Unable to add records into handlers
// database", the address length above, and "Mail handler domain is missing"
// for a null domain or new domain (or an empty domain in domain mode).
int handlers_clone_address(sqlite3 *connection, const char *mailname, const char *domain,
                           const char *new_mailname, const char *new_domain);

// Adds to the list the handlers of the key's queue, type, enabled flag and
// address, for the delivery side: each as a record of priority 0 with the
// key's type, queue, enabled flag and address and the row's executable,
// context and name, the highest priority added first (so it ends up last).
// For a global key a null address means "all"; an address other than "all"
// and "all-recipients" gives -1 after "Incorrect recipient address for
// global handler `%s', expected [NULL|all|all-recipients]". Failures: "Unable
// to get data from mail handlers database: %s", "Unable to save the data
// from SELECT query".
int handlers_select(sqlite3 *connection, handler_list *list, const handler_record *key);

// Gives every handler of old_address the address new_address (a handler
// already stored under the new key is replaced). Failures: "Unable to bind
// parameter new 'address' to the 'UPDATE' query: %s" (old 'address' for the
// second), "Unable to execute update record into handlers database: %s".
int handlers_rename_address(sqlite3 *connection, const char *new_address, const char *old_address);

#ifdef __cplusplus
}
#endif

#endif
