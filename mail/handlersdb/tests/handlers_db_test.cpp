// handlers.db on a database made by handlers_db_create at the real path:
// every statement with the rows it leaves, the copy rules of renames and
// alias additions, waiting for a busy database, and the exact messages.

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/support/log_recorder.h"
#include "mail/handlersdb/handlers_db.h"
#include "tests/support/handlers_table_rows.h"

namespace {

using Rows = std::vector<std::string>;

// Must be the same path as HANDLERS_DB_DEFAULT_PATH, because the tests reach the file both through
// the default path and by opening it directly. The fixture deletes whatever database lies here, so
// these tests need write access to the directory and must not run where its contents matter.
const char kDatabase[] = "/var/lib/halvo/mail/handlers/handlers.db";

// A record whose texts live as long as the object.
struct Handler {
    // Copies the texts into the object's own strings and then points the record at them. A null
    // argument stays a null pointer in the record, distinct from "", because the functions under
    // test treat the two separately in places. The default executable keeps the key short to
    // write, and tests that compare rows expect that same path.
    Handler(int priority, handler_type type, handler_queue queue, const char *name, const char *address,
            const char *executable = "/usr/local/oxa/handlers/hooks/check", const char *context = nullptr,
            int protect_on_restore = 0, int enabled = 1)
        : name_(name ? name : ""), address_(address ? address : ""), executable_(executable ? executable : ""),
          context_(context ? context : "")
    {
        handler_record_init(&record);
        record.priority = priority;
        record.type = type;
        record.queue = queue;
        // A std::string cannot be null, so the argument decides and not the string. For "" the
        // expression &name_[0] points at the terminating zero, which gives the record a valid
        // empty text.
        record.name = name ? &name_[0] : nullptr;
        record.address = address ? &address_[0] : nullptr;
        record.executable = executable ? &executable_[0] : nullptr;
        record.context = context ? &context_[0] : nullptr;
        record.protect_on_restore = protect_on_restore;
        record.enabled = enabled;
    }
    // A copied record would still point into the strings of the object it came from, and would
    // dangle once that object is gone.
    Handler(const Handler &) = delete;
    Handler &operator=(const Handler &) = delete;

    // Declared before the strings but filled in the constructor body, by which time every string
    // exists and its buffer no longer moves.
    handler_record record;

private:
    std::string name_, address_, executable_, context_;
};

// A handler_list that frees itself.
struct List {
    // Initialises the head before use, since adding and freeing both need a valid list; a test
    // that adds nothing still frees an empty one.
    List() { handler_list_init(&head); }
    ~List() { handler_list_free(&head); }
    // Each record as "priority type queue name address executable context
    // protected enabled", head first.
    Rows texts() const
    {
        Rows out;
        for (handler_list_node *node = head; node != nullptr; node = node->next) {
            const handler_record *r = node->record;
            char line[1024];
            // The order here is that of the record: priority, type, queue, name, address.
            // handlers_table_rows prints address, name, queue, type, priority, so expectations for
            // the two cannot be exchanged. A line longer than 1023 characters would be cut off.
            snprintf(line, sizeof line, "%d %d %d %s %s %s %s %d %d", r->priority, r->type, r->queue,
                     r->name ? r->name : "(null)", r->address ? r->address : "(null)",
                     r->executable ? r->executable : "(null)", r->context ? r->context : "(null)",
                     r->protect_on_restore, r->enabled);
            out.push_back(line);
        }
        return out;
    }
    // Public because the functions under test take either the head itself or its address. Whatever
    // they add is freed by the destructor.
    handler_list head;
};

// Gives each test a newly created, empty database at the default path. The order in SetUp matters:
// the base class first, then the old file goes, then the default path is set, and only then is the
// database created. Tests that need another file switch the path themselves, and TearDown switches
// it back.
class HandlersDb : public ScratchAndLogTest {
protected:
    HandlersDb() : ScratchAndLogTest("/tmp/handlersdb.XXXXXX") {}
    void SetUp() override
    {
        ScratchAndLogTest::SetUp();
        // Removes the rows, and any triggers, that an earlier test left. The result is ignored
        // because on a first run there is no file to remove.
        unlink(kDatabase);
        handlers_db_set_path(nullptr);
        ASSERT_EQ(0, handlers_db_create());
        // Creation has to be silent, so a later comparison of logged with Log{} covers the test's
        // own calls alone.
        ASSERT_EQ(Log{}, logged);
    }
    void TearDown() override
    {
        // A test may have pointed the path at a file in its scratch directory; the default is
        // restored so that the setting, which is process-wide, does not outlast the test.
        handlers_db_set_path(nullptr);
        ScratchAndLogTest::TearDown();
    }

    // A failed ASSERT_EQ returns from this helper only. The failure is recorded, but the calling
    // test goes on and may then fail on its rows as well.
    static void store(const Handler &handler) { ASSERT_EQ(0, handlers_insert(nullptr, &handler.record)); }

    // Recipient handlers of the addresses of one domain and its neighbours.
    static void store_domain_neighbours()
    {
        // For the domain example.com the first two addresses are inside it and the third is the
        // domain itself. The rest are near misses: a subdomain address, a domain that merely ends
        // in the same text, one that merely begins with it, and the bare subdomain.
        const char *addresses[] = {"a@example.com",     "b@example.com",  "example.com",
                                   "c@sub.example.com", "d@myexample.com", "e@example.com.au",
                                   "sub.example.com"};
        int priority = 10;
        for (const char *address : addresses)
            store(Handler(priority++, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", address));
    }
};

// Compares the schema word for word, including the spelling of the constraint's name, so any edit
// to the CREATE statements has to be repeated here. The second half checks missing directories and
// a path that cannot be made.
TEST_F(HandlersDb, CreationMakesTheTableAndIndexesInMissingDirectories)
{
    sqlite3 *database = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open_v2(kDatabase, &database, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt *statement = nullptr;
    // sqlite_master keeps the text of each CREATE statement. The index that SQLite builds by
    // itself for the primary key has no such text, which is why its expected entry ends in NULL.
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(database, "SELECT type, name, sql FROM sqlite_master ORDER BY name", -1, &statement,
                                 nullptr));
    Rows schema;
    while (sqlite3_step(statement) == SQLITE_ROW)
        schema.push_back(handlers_column(statement, 0) + " " + handlers_column(statement, 1) + ": " +
                         handlers_column(statement, 2));
    sqlite3_finalize(statement);
    sqlite3_close(database);
    EXPECT_EQ((Rows{
                  "table handlers: CREATE TABLE handlers (queue INTEGER, type INTEGER, enabled BOOLEAN, priority "
                  "INTEGER, name VARCHAR(255) NOT NULL, address VARCHAR(2048) NOT NULL, executable VARCHAR(2048) "
                  "NOT NULL, context VARCHAR(2048) NOT NULL, protected BOOLEAN NOT NULL default 0, CONSTRAINT "
                  "uniq_entries_constaraint PRIMARY KEY (queue, type, name, address, executable, context))",
                  "index idx1: CREATE INDEX idx1 ON handlers(queue, type, enabled, address)",
                  "index idx2: CREATE INDEX idx2 ON handlers(queue, type, enabled, address, priority)",
                  "index idx3: CREATE INDEX idx3 ON handlers(name, queue, type, address)",
                  "index idx4: CREATE INDEX idx4 ON handlers(name, queue, type)",
                  "index sqlite_autoindex_handlers_1: NULL",
              }),
              schema);

    // Two directory levels are missing here, so creation has to make new before it can make dir.
    const std::string nested = root_ + "/new/dir/handlers.db";
    handlers_db_set_path(nested.c_str());
    EXPECT_EQ(0, handlers_db_create());
    // An empty result is expected from the table in the new file, which shows that creation stores
    // no handlers of its own.
    EXPECT_EQ(Rows{}, handlers_table_rows(nested.c_str()));

    const std::string file = root_ + "/plain";
    // A regular file standing where a directory is needed makes the failure certain, even for a
    // user whom permissions would not stop. The message quotes the whole database path, not the
    // directory that failed.
    ASSERT_EQ(0, truncate_file(file.c_str()));
    const std::string under_file = file + "/handlers.db";
    handlers_db_set_path(under_file.c_str());
    EXPECT_EQ(-1, handlers_db_create());
    EXPECT_EQ((Log{{LOG_CRIT, "Unable to create directory for mail handlers database for(" + under_file +
                                  "): Not a directory"}}),
              logged);
}

// The first two handlers have one key once the address is lowered and the null context is stored
// as "none", so the second replaces the first: priority 5 becomes 9, protected becomes 1 and
// enabled 0. The third differs in context alone, and as context belongs to the key it gets a row
// of its own.
TEST_F(HandlersDb, InsertLowersTheAddressAndReplacesAHandlerWithTheSameKey)
{
    store(Handler(5, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "Mixed@Example.COM"));
    store(Handler(9, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "mixed@example.com",
                  "/usr/local/oxa/handlers/hooks/check", nullptr, 1, 0));
    store(Handler(5, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "mixed@example.com",
                  "/usr/local/oxa/handlers/hooks/check", "other"));
    // A row reads address, name, queue, type, priority, executable, context, protected, enabled.
    // The first one is therefore queue 2, type 1, priority 9, protected 1, enabled 0.
    EXPECT_EQ((Rows{
                  "mixed@example.com check 2 1 9 /usr/local/oxa/handlers/hooks/check none 1 0",
                  "mixed@example.com check 2 1 5 /usr/local/oxa/handlers/hooks/check other 0 1",
              }),
              handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// Both "" and null are stored as "all". The names differ because otherwise the two handlers would
// share a key and the second would replace the first, leaving nothing to tell the cases apart.
TEST_F(HandlersDb, AGlobalHandlerIsStoredUnderAllOrRefused)
{
    store(Handler(1, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "empty", ""));
    store(Handler(1, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "missing", nullptr));
    store(Handler(1, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "recipients", "all-recipients"));
    Handler refused(1, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "postmaster", "postmaster");
    // The refusal comes before anything is stored: the rows below hold no trace of this handler,
    // and the one message is about its address, not about SQLite.
    EXPECT_EQ(-1, handlers_insert(nullptr, &refused.record));
    EXPECT_EQ((Rows{
                  "all empty 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all missing 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all-recipients recipients 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());
    EXPECT_EQ((Log{{LOG_ERR, "Incorrect recipient address for global handler, expected "
                             "[NULL|EMPTY_STRING|all|all-recipients]"}}),
              logged);
}

// Storing and deleting lower the address they are given; switching compares it as it stands. A
// caller of handler_enable or handler_disable therefore has to pass the stored, lower-case form.
TEST_F(HandlersDb, DeleteLowersTheAddressButSwitchingMatchesItExactly)
{
    store(Handler(5, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "Mixed@Example.COM"));
    Handler mixed(5, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "Mixed@Example.COM");
    Handler lower(5, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "mixed@example.com");

    // No row has this spelling, so nothing changes, yet the result is 0: an update that matches no
    // row is a success, and the return value does not tell the caller that a handler was switched.
    EXPECT_EQ(0, handler_disable(nullptr, &mixed.record));
    EXPECT_EQ((Rows{"mixed@example.com check 2 1 5 /usr/local/oxa/handlers/hooks/check none 0 1"}), handlers_table_rows());
    EXPECT_EQ(0, handler_disable(nullptr, &lower.record));
    EXPECT_EQ((Rows{"mixed@example.com check 2 1 5 /usr/local/oxa/handlers/hooks/check none 0 0"}), handlers_table_rows());
    EXPECT_EQ(0, handler_enable(nullptr, &lower.record));
    EXPECT_EQ((Rows{"mixed@example.com check 2 1 5 /usr/local/oxa/handlers/hooks/check none 0 1"}), handlers_table_rows());

    // Queue 3 instead of the stored 2, while everything else would match after lowering. The row
    // surviving shows that the queue takes part in the choice.
    Handler other_queue(5, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_REMOTE, "check", "Mixed@Example.COM");
    EXPECT_EQ(0, handlers_delete(nullptr, &other_queue.record));
    EXPECT_EQ(1u, handlers_table_rows().size());
    EXPECT_EQ(0, handlers_delete(nullptr, &mixed.record));
    EXPECT_EQ(Rows{}, handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// A global record, or one without an address, selects by name, type and queue alone. Eight rows
// are stored: four match one of the two selections and are first disabled and later deleted, and
// the other four differ in name or queue and have to stay as they were.
TEST_F(HandlersDb, AGlobalOrAddresslessRecordChoosesEveryAddressOfItsNameTypeAndQueue)
{
    for (const char *address : {"all", "all-recipients"}) {
        store(Handler(1, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "scan", address));
        store(Handler(1, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "keep", address));
        store(Handler(1, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_DATA, "scan", address));
    }
    store(Handler(1, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_QUEUE, "scan", "a@example.com"));
    store(Handler(1, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_QUEUE, "scan", "b@example.com"));

    // The address all-recipients does not narrow the choice, since the type is global: the row
    // stored under "all" is switched off too.
    Handler global(0, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "scan", "all-recipients");
    EXPECT_EQ(0, handler_disable(nullptr, &global.record));
    Handler addressless(0, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_QUEUE, "scan", "");
    EXPECT_EQ(0, handler_disable(nullptr, &addressless.record));
    EXPECT_EQ((Rows{
                  "a@example.com scan 1 0 1 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "all keep 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all scan 0 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all scan 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "all-recipients keep 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all-recipients scan 0 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all-recipients scan 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "b@example.com scan 1 0 1 /usr/local/oxa/handlers/hooks/check none 0 0",
              }),
              handlers_table_rows());

    Handler by_name(0, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "scan", "all");
    EXPECT_EQ(0, handlers_delete(nullptr, &by_name.record));
    // For a sender record "all" is no address to look for but means the same as none, so both
    // sender rows go although neither is stored under "all".
    Handler all(0, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_QUEUE, "scan", "all");
    EXPECT_EQ(0, handlers_delete(nullptr, &all.record));
    EXPECT_EQ((Rows{
                  "all keep 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all scan 0 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all-recipients keep 1 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "all-recipients scan 0 4 1 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// Checks an empty list first, then a batch with one bad record. The list puts new records in
// front, so the batch runs as last, nameless, first, and the failure falls between two records
// that have to be stored.
TEST_F(HandlersDb, ATransactionStoresWhatItCanButReportsARecordThatFailed)
{
    List empty;
    // The list is passed by value as its head pointer, here null. The transaction begins and ends
    // with nothing in it, which counts as success.
    EXPECT_EQ(0, handlers_in_transaction(empty.head, nullptr, handlers_insert));
    EXPECT_EQ(Rows{}, handlers_table_rows());
    EXPECT_EQ(Log{}, logged);

    List batch;
    Handler first(1, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "first", "a@example.com");
    // The null name reaches SQLite as NULL and breaks the column's NOT NULL rule. OR REPLACE has
    // no default to put in its place, so SQLite aborts that one statement and leaves the
    // transaction open for the records that follow.
    Handler nameless(2, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, nullptr, "b@example.com");
    Handler last(3, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "last", "c@example.com");
    for (const Handler *handler : {&first, &nameless, &last})
        ASSERT_EQ(0, handler_list_add(&batch.head, &handler->record));
    // The result is -1 although two rows were committed, so a caller must not read -1 as proof
    // that the table is unchanged.
    EXPECT_EQ(-1, handlers_in_transaction(batch.head, nullptr, handlers_insert));
    EXPECT_EQ((Rows{
                  "a@example.com first 2 1 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "c@example.com last 2 1 3 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());
    EXPECT_EQ((Log{{LOG_ERR,
                    "Unable to execute insert record into handlers database: NOT NULL constraint failed: "
                    "handlers.name"}}),
              logged);
}

// Covers a connection owned by the caller: the function may begin and end a transaction on it but
// must leave it open and usable.
TEST_F(HandlersDb, ATransactionOnTheCallersConnectionIsEndedAndTheConnectionStaysOpen)
{
    sqlite3 *connection = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(kDatabase, &connection));
    List batch;
    Handler handler(1, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_DATA, "mine", "a@example.com");
    ASSERT_EQ(0, handler_list_add(&batch.head, &handler.record));
    EXPECT_EQ(0, handlers_in_transaction(batch.head, connection, handlers_insert));
    // Nonzero means that no transaction is open on the connection. Had the commit been left out,
    // the handler would be visible here but not to other connections.
    EXPECT_NE(0, sqlite3_get_autocommit(connection));
    EXPECT_EQ(0, handlers_delete_by_name(connection, "mine"));
    // sqlite3_close gives SQLITE_BUSY while a prepared statement is unfinished, so SQLITE_OK also
    // proves that the calls above finalised all of theirs.
    EXPECT_EQ(SQLITE_OK, sqlite3_close(connection));
    EXPECT_EQ(Rows{}, handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// Only addresses with exactly example.com after the "@" are wanted, so two of the seven stored
// rows qualify. The bare domain is not among them, since it has no local part.
TEST_F(HandlersDb, ListingADomainTakesOnlyAddressesWhoseDomainIsExactlyIt)
{
    store_domain_neighbours();
    for (const char *argument : {"example.com", "someone@example.com"}) {
        List list;
        EXPECT_EQ(0, handlers_list_by_domain(nullptr, &list.head, argument)) << argument;
        EXPECT_EQ((Rows{
                      "11 1 2 check b@example.com /usr/local/oxa/handlers/hooks/check none 0 1",
                      "10 1 2 check a@example.com /usr/local/oxa/handlers/hooks/check none 0 1",
                  }),
                  list.texts())
            << argument;
    }
    // Each of these matches nothing for its own reason: letter case, an empty domain, an empty
    // domain after the "@", and a text that is merely the tail of the stored domains. Finding
    // nothing is a success with an empty list, and null below is treated alike.
    for (const char *nothing : {"EXAMPLE.COM", "", "a@", "m"}) {
        List none;
        EXPECT_EQ(0, handlers_list_by_domain(nullptr, &none.head, nothing)) << nothing;
        EXPECT_EQ(Rows{}, none.texts()) << nothing;
    }
    List none;
    EXPECT_EQ(0, handlers_list_by_domain(nullptr, &none.head, nullptr));
    EXPECT_EQ(Rows{}, none.texts());
    EXPECT_EQ(Log{}, logged);
}

// The row of example.com itself survives, unlike in handlers_enable_by_domain, which covers it. A
// caller that wants the whole domain gone has to delete that address separately, for instance with
// handlers_delete_by_address.
TEST_F(HandlersDb, DeletingADomainRemovesItsAddressesOnly)
{
    store_domain_neighbours();
    EXPECT_EQ(0, handlers_delete_by_domain(nullptr, "example.com"));
    EXPECT_EQ((Rows{
                  "c@sub.example.com check 2 1 13 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "d@myexample.com check 2 1 14 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "e@example.com.au check 2 1 15 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "example.com check 2 1 12 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "sub.example.com check 2 1 16 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// Three rows change: priorities 10 and 11 inside the domain and 12, the domain itself. The
// subdomain is a domain of its own and is switched separately further down.
TEST_F(HandlersDb, SwitchingADomainCoversItsAddressesAndTheDomainItself)
{
    store_domain_neighbours();
    EXPECT_EQ(0, handlers_enable_by_domain(nullptr, "example.com", 0));
    EXPECT_EQ((Rows{
                  "a@example.com check 2 1 10 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "b@example.com check 2 1 11 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "c@sub.example.com check 2 1 13 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "d@myexample.com check 2 1 14 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "e@example.com.au check 2 1 15 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "example.com check 2 1 12 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "sub.example.com check 2 1 16 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());
    // Any value but 1 switches off; 1 switches on again.
    EXPECT_EQ(0, handlers_enable_by_domain(nullptr, "example.com", 1));
    // 7 is stored as 0, not as 7 and not as true. The two rows of the subdomain, priorities 13 and
    // 16, go off while those of example.com stay on.
    EXPECT_EQ(0, handlers_enable_by_domain(nullptr, "sub.example.com", 7));
    EXPECT_EQ((Rows{
                  "a@example.com check 2 1 10 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "b@example.com check 2 1 11 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "c@sub.example.com check 2 1 13 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "d@myexample.com check 2 1 14 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "e@example.com.au check 2 1 15 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "example.com check 2 1 12 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "sub.example.com check 2 1 16 /usr/local/oxa/handlers/hooks/check none 0 0",
              }),
              handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// An address is no domain: switching it leaves the other addresses of its
// domain, and the domain's own handlers, as they were.
TEST_F(HandlersDb, SwitchingAnAddressCoversThatAddressOnly)
{
    store_domain_neighbours();
    EXPECT_EQ(0, handlers_enable_by_domain(nullptr, "b@example.com", 0));
    EXPECT_EQ((Rows{
                  "a@example.com check 2 1 10 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "b@example.com check 2 1 11 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "c@sub.example.com check 2 1 13 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "d@myexample.com check 2 1 14 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "e@example.com.au check 2 1 15 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "example.com check 2 1 12 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "sub.example.com check 2 1 16 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// A record that SQLite refuses (through a trigger) inside a domain-wide
// change: the others are still changed, but the call reports the failure.
TEST_F(HandlersDb, ADomainWideChangeThatMissesARecordIsReportedAsFailed)
{
    store_domain_neighbours();
    sqlite3 *database = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(kDatabase, &database));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(database,
                                      "CREATE TRIGGER refuse_update BEFORE UPDATE ON handlers "
                                      "WHEN OLD.address = 'b@example.com' BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                                      "CREATE TRIGGER refuse_insert BEFORE INSERT ON handlers "
                                      "WHEN NEW.address = 'b@example.org' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                      nullptr, nullptr, nullptr));
    // Closed before the calls under test, which open connections of their own. The triggers are
    // part of the database file and stay in force.
    ASSERT_EQ(SQLITE_OK, sqlite3_close(database));

    EXPECT_EQ(-1, handlers_enable_by_domain(nullptr, "example.com", 0));
    EXPECT_EQ(-1, handlers_clone_address(nullptr, nullptr, "example.com", nullptr, "example.org"));
    // Nine rows: the seven stored ones and two copies. The refused record is missing from each
    // change, but the bare domain is still handled in both.
    EXPECT_EQ((Rows{
                  "a@example.com check 2 1 10 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "a@example.org check 2 1 10 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "b@example.com check 2 1 11 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "c@sub.example.com check 2 1 13 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "d@myexample.com check 2 1 14 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "e@example.com.au check 2 1 15 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "example.com check 2 1 12 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "example.org check 2 1 12 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "sub.example.com check 2 1 16 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());
    // The switch logs only the record's own failure, whereas copying adds a closing message for
    // the whole batch. That gives three messages for two refused statements.
    EXPECT_EQ((Log{
                  {LOG_ERR, "Unable to execute update record into handlers database: refused"},
                  {LOG_ERR, "Unable to execute insert record into handlers database: refused"},
                  {LOG_ERR, "Unable to add records into handlers database"},
              }),
              logged);
}

// Works through the statements that take a single text. None of them lowers its argument, and none
// looks at type or queue.
TEST_F(HandlersDb, StatementsByNameAndAddressMatchExactly)
{
    store(Handler(1, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_DATA, "one", "a@example.com"));
    store(Handler(1, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "one", "b@example.com"));
    store(Handler(1, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "two", "b@example.com"));
    store(Handler(1, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "three", "c@example.com"));

    // The name is used by a sender handler and a recipient handler in different queues; both are
    // switched off.
    EXPECT_EQ(0, handlers_enable_by_name(nullptr, "one", 0));
    // Neither this spelling nor "One" below is stored. Both deletions remove nothing and still
    // give 0, so all four rows remain.
    EXPECT_EQ(0, handlers_delete_by_address(nullptr, "B@example.com"));
    EXPECT_EQ(0, handlers_delete_by_name(nullptr, "One"));
    EXPECT_EQ((Rows{
                  "a@example.com one 0 0 1 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "b@example.com one 2 1 1 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "b@example.com two 2 1 1 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "c@example.com three 2 1 1 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());

    EXPECT_EQ(0, handlers_delete_by_address(nullptr, "b@example.com"));
    EXPECT_EQ(0, handlers_delete_by_name(nullptr, "one"));
    EXPECT_EQ(0, handlers_rename_address(nullptr, "new@example.org", "c@example.com"));
    EXPECT_EQ((Rows{"new@example.org three 2 1 1 /usr/local/oxa/handlers/hooks/check none 0 1"}), handlers_table_rows());

    // The statement carries no condition and so changes every row. Context belongs to the key, but
    // with a single row left no two handlers can collide.
    EXPECT_EQ(0, handlers_exec_text(nullptr, "UPDATE handlers SET context=?", "changed"));
    EXPECT_EQ((Rows{"new@example.org three 2 1 1 /usr/local/oxa/handlers/hooks/check changed 0 1"}), handlers_table_rows());
    EXPECT_EQ(Log{}, logged);

    // Binding a null text succeeds and stands for SQL NULL. The failure therefore comes when the
    // statement runs, and the message is the one for executing, not the one for binding.
    EXPECT_EQ(-1, handlers_exec_text(nullptr, "UPDATE handlers SET name=?", nullptr));
    EXPECT_EQ((Log{{LOG_ERR,
                    "Unable to execute do action on handlers database: NOT NULL constraint failed: handlers.name"}}),
              logged);
}

TEST_F(HandlersDb, CopyingAnAddressKeepsPriorityContextAndEnabledButNotProtection)
{
    store(Handler(30, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "on", "jo@example.com",
                  "/usr/local/oxa/handlers/hooks/check", "ctx", 1, 1));
    store(Handler(40, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_QUEUE, "off", "jo@example.com",
                  "/usr/local/oxa/handlers/hooks/check", nullptr, 1, 0));
    store(Handler(50, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_QUEUE, "other", "al@example.com"));

    EXPECT_EQ(0, handlers_clone_address(nullptr, "jo", "example.com", "joe", "example.org"));
    EXPECT_EQ(0, handlers_clone_address(nullptr, "jo", "example.com", nullptr, "example.net"));
    // An address without handlers gives an empty set of copies, which is a success and logs
    // nothing.
    EXPECT_EQ(0, handlers_clone_address(nullptr, "nobody", "example.com", "x", "example.org"));
    // A missing new domain is refused even with a mailname. The next call is refused because an
    // empty domain in domain mode names no address to copy from. Each logs the message once.
    EXPECT_EQ(-1, handlers_clone_address(nullptr, "jo", "example.com", "joe", nullptr));
    EXPECT_EQ(-1, handlers_clone_address(nullptr, nullptr, "", nullptr, "example.org"));
    EXPECT_EQ((Log{{LOG_ERR, "Mail handler domain is missing"}, {LOG_ERR, "Mail handler domain is missing"}}),
              logged);
    logged.clear();
    // Seven rows: three originals and two copies for each of the two new addresses. The originals
    // of jo keep protected 1, while every copy has 0.
    EXPECT_EQ((Rows{
                  "al@example.com other 1 0 50 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "jo@example.com off 1 0 40 /usr/local/oxa/handlers/hooks/check none 1 0",
                  "jo@example.com on 2 1 30 /usr/local/oxa/handlers/hooks/check ctx 1 1",
                  "jo@example.net off 1 0 40 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "jo@example.net on 2 1 30 /usr/local/oxa/handlers/hooks/check ctx 0 1",
                  "joe@example.org off 1 0 40 /usr/local/oxa/handlers/hooks/check none 0 0",
                  "joe@example.org on 2 1 30 /usr/local/oxa/handlers/hooks/check ctx 0 1",
              }),
              handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// The query selects with LIKE '%' || ? || '%', and example.com occurs in all seven stored
// addresses, so the pattern alone would copy the neighbours too. The exact comparison of the
// domain cuts this down to three copies: a, b and the domain itself, which makes ten rows.
TEST_F(HandlersDb, CopyingADomainTakesItsAddressesAndItselfButNoNeighbour)
{
    store_domain_neighbours();
    EXPECT_EQ(0, handlers_clone_address(nullptr, nullptr, "example.com", nullptr, "example.org"));
    EXPECT_EQ((Rows{
                  "a@example.com check 2 1 10 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "a@example.org check 2 1 10 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "b@example.com check 2 1 11 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "b@example.org check 2 1 11 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "c@sub.example.com check 2 1 13 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "d@myexample.com check 2 1 14 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "e@example.com.au check 2 1 15 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "example.com check 2 1 12 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "example.org check 2 1 12 /usr/local/oxa/handlers/hooks/check none 0 1",
                  "sub.example.com check 2 1 16 /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              handlers_table_rows());
    EXPECT_EQ(Log{}, logged);
}

// Tests both sides of the limit. "@example.com" and "@example.org" have 12 characters, so 489 + 12
// = 501 is accepted; "@example.info" has 13 and makes 502, which is refused.
TEST_F(HandlersDb, AnAddressLongerThan501CharactersIsRefusedAndNothingIsCopied)
{
    const std::string local(489, 'x');  // with "@example.com" exactly 501
    store(Handler(1, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "long", (local + "@example.com").c_str()));
    // Source and target are both exactly 501 characters long, so this adds the second row.
    EXPECT_EQ(0, handlers_clone_address(nullptr, local.c_str(), "example.com", nullptr, "example.org"));
    EXPECT_EQ(2u, handlers_table_rows().size());

    const std::string too_long = local + "@example.info";
    // The source address still fits; it is the new address that is too long, and the message
    // quotes it. The call after this one reaches the same address through domain mode, where the
    // local part comes from the stored row.
    EXPECT_EQ(-1, handlers_clone_address(nullptr, local.c_str(), "example.com", nullptr, "example.info"));
    EXPECT_EQ(-1, handlers_clone_address(nullptr, nullptr, "example.com", nullptr, "example.info"));
    // Still the two rows from before, so neither refused call stored anything.
    EXPECT_EQ(2u, handlers_table_rows().size());
    const std::string message = "Mail handler address is longer than 501 characters: " + too_long;
    EXPECT_EQ((Log{{LOG_ERR, message}, {LOG_ERR, message}}), logged);

    logged.clear();
    List list;
    // The name may be null, because handlers_select looks for queue, type, enabled flag and
    // address and takes the name from each row.
    Handler key(0, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, nullptr, too_long.c_str());
    EXPECT_EQ(-1, handlers_select(nullptr, &list.head, &key.record));
    EXPECT_EQ((Log{{LOG_ERR, message}}), logged);
}

// Five handlers, of which only "low" and "high" have the key's type, queue, address and enabled
// flag. The others differ in one point or more: "off" in its flag, "remote" in its queue, "global"
// in its type and address.
TEST_F(HandlersDb, SelectGivesTheHandlersOfOneKeyLowestPriorityFirst)
{
    store(Handler(10, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "low", "a@example.com", "/bin/low", "l"));
    store(Handler(90, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "high", "a@example.com", "/bin/high"));
    store(Handler(50, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "off", "a@example.com", "/bin/off",
                  nullptr, 0, 0));
    store(Handler(50, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_REMOTE, "remote", "a@example.com"));
    store(Handler(70, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_LOCAL, "global", "all", "/bin/global"));

    List enabled;
    Handler key(0, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, nullptr, "a@example.com", nullptr, nullptr,
                0, 1);
    EXPECT_EQ(0, handlers_select(nullptr, &enabled.head, &key.record));
    // "high" with priority 90 is added first and pushed back by "low" with 10, so walking from the
    // head runs the lowest priority first. The stored priorities are not passed on: both records
    // carry 0, and the order of the list is all that remains of them.
    EXPECT_EQ((Rows{
                  "0 1 2 low a@example.com /bin/low l 0 1",
                  "0 1 2 high a@example.com /bin/high none 0 1",
              }),
              enabled.texts());

    List disabled;
    // The flag is a part of the search, not a filter for enabled handlers only: with 0 the same
    // key gives just the handler that is switched off.
    key.record.enabled = 0;
    EXPECT_EQ(0, handlers_select(nullptr, &disabled.head, &key.record));
    EXPECT_EQ((Rows{"0 1 2 off a@example.com /bin/off none 0 0"}), disabled.texts());

    List global;
    // The null address of a global key is searched for as "all", and the record found carries that
    // text instead of null.
    Handler global_key(0, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_LOCAL, nullptr, nullptr, nullptr, nullptr, 0, 1);
    EXPECT_EQ(0, handlers_select(nullptr, &global.head, &global_key.record));
    EXPECT_EQ((Rows{"0 4 2 global all /bin/global none 0 1"}), global.texts());
    EXPECT_EQ(Log{}, logged);

    List refused;
    Handler postmaster(0, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_LOCAL, nullptr, "postmaster");
    EXPECT_EQ(-1, handlers_select(nullptr, &refused.head, &postmaster.record));
    // This message is not the one handlers_insert logs for a bad global address: it quotes the
    // address and does not list the empty string as accepted.
    EXPECT_EQ((Log{{LOG_ERR, "Incorrect recipient address for global handler `postmaster', expected "
                             "[NULL|all|all-recipients]"}}),
              logged);
}

// Separates two failures: a file that does not exist fails on opening, and a file without the
// table fails on preparing the statement. Neither call may create what is missing.
TEST_F(HandlersDb, AMissingOrTablelessDatabaseIsReportedAndNotCreated)
{
    const std::string missing = root_ + "/missing.db";
    handlers_db_set_path(missing.c_str());
    Handler handler(1, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "a@example.com");
    List list;
    EXPECT_EQ(-1, handlers_insert(nullptr, &handler.record));
    EXPECT_EQ(-1, handlers_list_by_domain(nullptr, &list.head, "example.com"));
    // Deleting a domain lists its handlers first, so the failure is that of the read-only
    // connection, followed by the function's own message. The deletion itself is not reached.
    EXPECT_EQ(-1, handlers_delete_by_domain(nullptr, "example.com"));
    struct stat status;
    // Fails because the file still does not exist. A connection opened with SQLITE_OPEN_CREATE
    // would have left an empty one behind.
    EXPECT_EQ(-1, stat(missing.c_str(), &status));
    EXPECT_EQ((Log{
                  {LOG_ERR, "Unable to open database " + missing + ": unable to open database file"},
                  {LOG_ERR, "Unable to open database(readonly) " + missing + ": unable to open database file"},
                  {LOG_ERR, "Unable to open database(readonly) " + missing + ": unable to open database file"},
                  {LOG_ERR, "Get handlers list"},
              }),
              logged);

    logged.clear();
    const std::string empty = root_ + "/empty.db";
    // SQLite takes a file of zero bytes for a valid database without tables. Opening it succeeds,
    // so the error only appears when a statement names handlers.
    ASSERT_EQ(0, truncate_file(empty.c_str()));
    handlers_db_set_path(empty.c_str());
    EXPECT_EQ(-1, handlers_delete_by_name(nullptr, "check"));
    EXPECT_EQ(-1, handlers_clone_address(nullptr, nullptr, "example.com", nullptr, "example.org"));
    // The messages quote the full statement, so changing its text, even the order of the columns,
    // means changing it here too.
    EXPECT_EQ((Log{
                  {LOG_ERR, "Unable to prepare SQL statement for query 'DELETE FROM handlers WHERE name=?': no "
                            "such table: handlers"},
                  {LOG_ERR, "Unable to prepare SQL statement for query 'SELECT priority, type, queue, name, "
                            "executable, context, enabled, address FROM handlers WHERE address LIKE '%' || ? || "
                            "'%'': no such table: handlers"},
              }),
              logged);
}

// Starts a process that runs statements inside an exclusive transaction on
// the database and commits them 400 ms later, far beyond the 50 ms busy
// timeout, so that only retrying gets through. Returns once it holds the
// database.
pid_t hold_database(const char *statements)
{
    // The pipe tells the parent when the lock is held. A fixed sleep could end too early, and the
    // caller would then find the database free.
    int ready[2];
    EXPECT_EQ(0, pipe(ready));
    const pid_t holder = fork();
    if (holder == 0) {
        // The child opens a connection of its own after the fork, since an SQLite connection must
        // not be carried into a child process.
        sqlite3 *database = nullptr;
        // BEGIN EXCLUSIVE takes the lock at once instead of at the first write, so even "SELECT 1"
        // holds the database. The failure path uses _exit, which ends the child without running
        // the test program's exit handlers.
        if (sqlite3_open(kDatabase, &database) != SQLITE_OK ||
            sqlite3_exec(database, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_exec(database, statements, nullptr, nullptr, nullptr) != SQLITE_OK)
            _exit(1);
        // Sent only after the lock is taken and the statements have run. From here on, whatever
        // the parent tries meets a busy database.
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        usleep(400 * 1000);
        // The exit status carries the result of the commit to expect_holder_committed.
        _exit(sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
    }
    // The parent must close its own writing end before it reads. Otherwise a child that fails
    // early would leave the pipe open, and the read would block for good instead of returning 0.
    close(ready[1]);
    char byte;
    EXPECT_EQ(1, read(ready[0], &byte, 1));
    close(ready[0]);
    // The caller has to pass this to expect_holder_committed, which waits for the child and so
    // keeps it from staying behind as a zombie.
    return holder;
}

void expect_holder_committed(pid_t holder)
{
    int status = 0;
    // Waits for exactly this child. Its status may be read only if waitpid succeeded, hence the
    // ASSERT, which also requires this function to return void.
    ASSERT_EQ(holder, waitpid(holder, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs a writer and then a reader against a held database. Both have to return success with no
// message, so being busy is never reported as a failure.
TEST_F(HandlersDb, WritersAndReadersWaitForAConnectionThatHoldsTheDatabase)
{
    pid_t holder = hold_database("SELECT 1");
    // Starts while the child holds the lock for 400 ms. The connection's timeout of 50 ms runs out
    // several times over, so the insert gets through only by being repeated.
    store(Handler(1, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "waited", "a@example.com"));
    // Called before the table is read, so the child has ended and its lock is gone.
    expect_holder_committed(holder);
    EXPECT_EQ((Rows{"a@example.com waited 2 1 1 /usr/local/oxa/handlers/hooks/check none 0 1"}), handlers_table_rows());

    // The reader has no busy timeout of its own: it sees the row that the
    // holder commits only by retrying until then.
    holder = hold_database("INSERT INTO handlers(queue, type, enabled, priority, name, address, executable, context) "
                           "VALUES(2, 1, 1, 7, 'held', 'b@example.com', '/bin/held', 'none')");
    List list;
    // A call that gave up would return -1. The row "held" in the result shows that the reading
    // took place after the child's commit, because uncommitted rows are not visible to other
    // connections.
    EXPECT_EQ(0, handlers_list_by_domain(nullptr, &list.head, "example.com"));
    expect_holder_committed(holder);
    EXPECT_EQ((Rows{
                  "7 1 2 held b@example.com /bin/held none 0 1",
                  "1 1 2 waited a@example.com /usr/local/oxa/handlers/hooks/check none 0 1",
              }),
              list.texts());
    EXPECT_EQ(Log{}, logged);
}

}  // namespace
