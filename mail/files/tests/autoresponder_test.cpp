// The autoresponder switch on handlers.db at its real path: the exact
// handler rows for lists of mailnames and domains, and all or nothing when
// an address cannot be formed.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "tests/support/log_recorder.h"
#include "mail/files/autoresponder.h"
#include "mail/handlersdb/handlers_db.h"

namespace {

using Rows = std::vector<std::string>;

const char kDatabase[] = "/var/lib/halvo/mail/handlers/handlers.db";

// Every row as "priority type queue name address executable context
// protected enabled", sorted by address.
Rows table_rows()
{
    Rows rows;
    sqlite3 *database = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_open_v2(kDatabase, &database, SQLITE_OPEN_READONLY, nullptr));
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(database,
                                            "SELECT priority, type, queue, name, address, executable, context, "
                                            "protected, enabled FROM handlers ORDER BY address, name",
                                            -1, &statement, nullptr));
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::string row;
        for (int index = 0; index < 9; ++index)
            row += std::string(index ? " " : "") + reinterpret_cast<const char *>(sqlite3_column_text(statement, index));
        rows.push_back(row);
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return rows;
}

std::string responder_row(const std::string &address)
{
    return "90 1 2 autoresponder " + address + " /usr/local/oxa/handlers/hooks/autoresponder responder 0 1";
}

class Autoresponder : public ScratchAndLogTest {
protected:
    Autoresponder() : ScratchAndLogTest("/tmp/autoresponder.XXXXXX") {}
    void SetUp() override
    {
        ScratchAndLogTest::SetUp();
        unlink(kDatabase);
        handlers_db_set_path(nullptr);
        ASSERT_EQ(0, handlers_db_create());
        // A handler of another name at one of the addresses must survive.
        char name[] = "spamfilter", address[] = "jo@example.com", executable[] = "/bin/true";
        handler_record other = {50, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, name, address, executable,
                                nullptr, 0, 1};
        ASSERT_EQ(0, handlers_insert(nullptr, &other));
        ASSERT_EQ(Log{}, logged);
    }
};

const char kOtherRow[] = "50 1 2 spamfilter jo@example.com /bin/true none 0 1";

TEST_F(Autoresponder, SwitchingOnStoresOneHandlerPerMailnameAndDomainAndSwitchingOffDeletesThem)
{
    EXPECT_EQ(0, set_autoresponder_handlers("Jo,al", "example.com Example.ORG", AUTORESPONDER_HANDLERS_STORE));
    EXPECT_EQ((Rows{
                  responder_row("al@example.com"),
                  responder_row("al@example.org"),
                  responder_row("jo@example.com"),
                  kOtherRow,
                  responder_row("jo@example.org"),
              }),
              table_rows());
    // Storing again changes nothing.
    EXPECT_EQ(0, set_autoresponder_handlers("jo, al", "example.com,example.org", AUTORESPONDER_HANDLERS_STORE));
    EXPECT_EQ(5u, table_rows().size());

    EXPECT_EQ(0, set_autoresponder_handlers("Jo,al", "example.com Example.ORG", AUTORESPONDER_HANDLERS_DELETE));
    EXPECT_EQ((Rows{kOtherRow}), table_rows());
    EXPECT_EQ(Log{}, logged);
}

TEST_F(Autoresponder, ADomainIsStoredInItsAsciiForm)
{
    EXPECT_EQ(0, set_autoresponder_handlers("jo", "b\xc3\xbc" "cher.example", AUTORESPONDER_HANDLERS_STORE));
    EXPECT_EQ((Rows{kOtherRow, responder_row("jo@xn--bcher-kva.example")}), table_rows());
    EXPECT_EQ(Log{}, logged);
}

TEST_F(Autoresponder, EmptyListsAndOtherActionsWriteNothing)
{
    const struct {
        const char *mailnames;
        const char *domains;
        int action;
    } cases[] = {
        {"", "example.com", AUTORESPONDER_HANDLERS_STORE},
        {nullptr, "example.com", AUTORESPONDER_HANDLERS_STORE},
        {"jo", "", AUTORESPONDER_HANDLERS_STORE},
        {", ,", " , ", AUTORESPONDER_HANDLERS_STORE},
        {"jo", "example.com", 1},
        {"jo", "example.com", 4},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(0, set_autoresponder_handlers(c.mailnames, c.domains, c.action)) << c.action;
        EXPECT_EQ((Rows{kOtherRow}), table_rows()) << (c.mailnames ? c.mailnames : "(null)") << c.action;
    }
    // A trailing separator makes no handler for an empty name either.
    EXPECT_EQ(0, set_autoresponder_handlers("jo,", "example.com,", AUTORESPONDER_HANDLERS_STORE));
    EXPECT_EQ((Rows{responder_row("jo@example.com"), kOtherRow}), table_rows());
    EXPECT_EQ(Log{}, logged);
}

TEST_F(Autoresponder, AnAddressThatCannotBeFormedFailsTheWholeCallBeforeAnythingIsWritten)
{
    // 242 + 1 + 11 = 254 characters fit; one more does not.
    const std::string longest(242, 'm');
    EXPECT_EQ(0, set_autoresponder_handlers(longest.c_str(), "example.com", AUTORESPONDER_HANDLERS_STORE));
    EXPECT_EQ(2u, table_rows().size());
    EXPECT_EQ(Log{}, logged);

    const std::string too_long = longest + "m";
    const std::string mailnames = "al," + too_long + ",bo";
    EXPECT_EQ(-1, set_autoresponder_handlers(mailnames.c_str(), "example.com", AUTORESPONDER_HANDLERS_STORE));
    EXPECT_EQ(-1, set_autoresponder_handlers(mailnames.c_str(), "example.com", AUTORESPONDER_HANDLERS_DELETE));
    EXPECT_EQ(2u, table_rows().size());
    const Log failure = {{LOG_ERR, "domain name too long\n"},
                         {LOG_ERR, "Unable to make action for some autoresponder handlers"}};
    Log twice = failure;
    twice.insert(twice.end(), failure.begin(), failure.end());
    EXPECT_EQ(twice, logged);

    logged.clear();
    const std::string bad_label = "b\xc3\xbc" + std::string(70, 'x') + ".example";
    EXPECT_EQ(-1, set_autoresponder_handlers("al,bo", bad_label.c_str(), AUTORESPONDER_HANDLERS_STORE));
    EXPECT_EQ(2u, table_rows().size());
    EXPECT_EQ((Log{{LOG_ERR, "idn_toascii() failed: Invalid length"},
                   {LOG_ERR, "idn_toascii() failed: Invalid length"},
                   {LOG_ERR, "Unable to make action for some autoresponder handlers"}}),
              logged);
}

}  // namespace
