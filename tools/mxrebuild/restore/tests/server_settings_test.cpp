// The server-settings stages and their readers: what each stored setting
// (or its absence, or a bad value) hands to the settings slots.

#include "tools/mxrebuild/restore/ServerSettings.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/golden.h"
#include "tools/mxrebuild/mysql/cpp_mysql.h"
#include "tools/mxrebuild/restore/tests/restorer_support.h"

namespace {

using namespace restore_test;
using halvo::testing::golden;
using paneldb_test::PanelDbTest;
using paneldb_test::sql;

// Rows of the mailServer section of service node 1, as "(name, value)" lists.
void storeSettings(const std::string& rows)
{
    // With no rows there must be no statement at all, since an empty derived table is a syntax
    // error.
    if (!rows.empty())
        sql("INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) "
            "SELECT 1, 'mailServer', n, v FROM (" + rows + ") AS settings");
}

// Builds the row source for storeSettings: {{"relay", "open"}} becomes "SELECT 'relay' AS n,
// 'open' AS v", and further pairs are joined with UNION ALL. Names and values are not escaped, so
// a caller has to write quotes and backslashes as SQL needs them.
std::string settingRows(std::initializer_list<std::pair<const char*, const char*>> settings)
{
    std::string rows;
    for (const auto& setting : settings) {
        rows += rows.empty() ? "SELECT " : " UNION ALL SELECT ";
        // A null pointer becomes the SQL NULL without quotes, which is different from the string
        // 'NULL'.
        rows += std::string("'") + setting.first + "' AS n, " +
                (setting.second != nullptr ? std::string("'") + setting.second + "'" : "NULL") + " AS v";
    }
    return rows;
}

// The stored flags say "disable", so '0' turns a method on and a missing flag leaves it off. They
// count only under "auth": "closed" ignores disable_pop_auth '0', and an unknown relay gives the
// same result as no row, even with disable_smtp_auth '1'. The lock time falls back to 30, with a
// warning only where POP is on.
TEST_F(PanelDbTest, RelayAndAuthenticationSettings)
{
    const struct {
        const char* name;
        std::string rows;
        const char* relay;
        // Compared with the whole of stderr. A missing lock time prints as an empty value, hence
        // the two spaces before "stored"; 40000 is refused because a signed 16-bit number ends at
        // 32767.
        std::string err;
    } cases[] = {
        {"no relay row", "", "relay 2 1 0 30", ""},
        {"unknown relay", settingRows({{"relay", "sometimes"}, {"disable_smtp_auth", "1"}}), "relay 2 1 0 30", ""},
        {"closed", settingRows({{"relay", "closed"}, {"disable_pop_auth", "0"}}), "relay 1 0 0 30", ""},
        {"open", settingRows({{"relay", "open"}}), "relay 0 0 0 30", ""},
        {"auth without flags", settingRows({{"relay", "auth"}}), "relay 2 0 0 30", ""},
        {"auth with POP and no lock time", settingRows({{"relay", "auth"}, {"disable_pop_auth", "0"}}),
         "relay 2 0 1 30", "Warning: invalid POP3 lock time value  stored in Halvo DB, ignored\n"},
        {"auth with both and a lock time",
         settingRows({{"relay", "auth"}, {"disable_smtp_auth", "0"}, {"disable_pop_auth", "+0"}, {"poplock_time", "-5"}}),
         "relay 2 1 1 -5", ""},
        {"auth with a lock time beyond 16 bits",
         settingRows({{"relay", "auth"}, {"disable_pop_auth", "0"}, {"poplock_time", "40000"}}), "relay 2 0 1 30",
         "Warning: invalid POP3 lock time value 40000 stored in Halvo DB, ignored\n"},
        {"auth with flags that are no numbers",
         settingRows({{"relay", "auth"}, {"disable_smtp_auth", "no"}, {"disable_pop_auth", " 0"}}), "relay 2 0 0 30",
         "Warning: invalid SMTP Auth Disable flag value 'no' stored in Halvo DB, ignored\n"
         "Warning: invalid POP3 Auth Disable flag value ' 0' stored in Halvo DB, ignored\n"},
        {"auth with a NULL flag", settingRows({{"relay", "auth"}, {"disable_smtp_auth", nullptr}}), "relay 2 0 0 30",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case stored, as its rows would otherwise still be read.
        paneldb_test::reset_tables();
        storeSettings(c.rows);
        // Settings of other nodes and sections are not read.
        sql(R"(INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
               (2, 'mailServer', 'relay', 'closed'), (1, 'other', 'disable_smtp_auth', '0'))");
        // Binds all settings slots, then empties those that do not matter here, so the record
        // holds the relay line alone.
        const RestoreRun run = runRestorer(nullptr, [](EntitiesRestorer& r, Calls& calls) {
            bindSettingsSlots(r, calls);
            r.onRblServers.clear();
            r.onSubmission.clear();
            r.onMessageSizeLimit.clear();
            r.onShortNames.clear();
            r.onOverQuotaRejection.clear();
        });
        EXPECT_EQ(run.calls, std::string(c.relay) + "\n");
        EXPECT_EQ(run.err, c.err);
    }
}

// The stored number is multiplied by 1024. 9007199254740991 is 2^53 - 1 and gives 2^63 - 1024,
// which fits a signed 64-bit number; 2^53 would give 2^63, which does not. The lower limit mirrors
// the upper one, so -2^53 is refused although its product would just fit.
TEST_F(PanelDbTest, MessageSizeIsKibibytesInRange)
{
    const struct {
        const char* stored;  // null: a NULL value; "none": no row
        const char* call;    // null: the slot is not called
    } cases[] = {
        {"1024", "size 1048576"},
        {"0", "size 0"},
        {"-5", "size -5120"},
        {"+2", "size 2048"},
        {"9007199254740991", "size 9223372036854774784"},
        {"-9007199254740991", "size -9223372036854774784"},
        {"9007199254740992", nullptr},
        {"-9007199254740992", nullptr},
        {"99999999999999999999", nullptr},
        {"abc", nullptr},
        {"", nullptr},
        {" 10", nullptr},
        {nullptr, nullptr},
        {"none", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored != nullptr ? c.stored : "NULL");
        paneldb_test::reset_tables();
        // The null test comes first because a std::string must not be built from a null pointer.
        const bool row = c.stored == nullptr || std::string(c.stored) != "none";
        if (row)
            storeSettings(settingRows({{"ml_size", c.stored}}));
        const RestoreRun run = runRestorer(nullptr, [](EntitiesRestorer& r, Calls& calls) {
            r.onMessageSizeLimit = [&calls](std::int64_t bytes) { calls.push_back("size " + std::to_string(bytes)); };
        });
        EXPECT_EQ(run.calls, c.call != nullptr ? std::string(c.call) + "\n" : "");
        // Only a value that is present and unusable is reported; a NULL or a missing row skips the
        // slot silently.
        const bool warned = c.call == nullptr && row && c.stored != nullptr;
        EXPECT_EQ(run.err,
                  warned ? std::string("Warning: invalid Maximal Message Size ") + c.stored + " stored in Halvo DB, ignored\n"
                         : "");
    }
}

// Flags are compared exactly: "TRUE" and "Enabled" count as off, without a warning. Every
// separator character splits on its own, so ", " between two zones yields an empty zone between
// them and a trailing comma yields one at the end. With RBL off or without servers, the slot still
// gets one empty zone.
TEST_F(PanelDbTest, RblSubmissionShortNamesAndOverQuota)
{
    const struct {
        const char* name;
        std::string rows;
        const char* misc;  // rows of misc
        std::string calls;
    } cases[] = {
        {"nothing stored", "", nullptr, "overquota 1 0\nrbl []\nshortnames 0\nsubmission 0\n"},
        {"rbl on with two zones", settingRows({{"rbl", "true"}, {"rbl_server", "zen.example, bl.example"}}),
         "('allow_short_pop3_names', 'enabled'), ('reject_mail_when_overquota', 'false'), "
         "('reject_mail_when_overquota_with_permfail', 'true')",
         "overquota 0 1\nrbl [zen.example] [] [bl.example]\nshortnames 1\nsubmission 0\n"},
        {"rbl on, every separator",
         settingRows({{"rbl", "true"}, {"rbl_server", "a.example;b.example\tc.example,"}, {"message_submission", "true"}}),
         "('allow_short_pop3_names', 'Enabled'), ('reject_mail_when_overquota', NULL)",
         "overquota 0 0\nrbl [a.example] [b.example] [c.example] []\nshortnames 0\nsubmission 1\n"},
        {"rbl on without servers", settingRows({{"rbl", "true"}, {"message_submission", "TRUE"}}), nullptr,
         "overquota 1 0\nrbl []\nshortnames 0\nsubmission 0\n"},
        {"rbl off keeps its servers out", settingRows({{"rbl", "TRUE"}, {"rbl_server", "zen.example"}}), nullptr,
         "overquota 1 0\nrbl []\nshortnames 0\nsubmission 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        paneldb_test::reset_tables();
        storeSettings(c.rows);
        // Null leaves misc without rows, which gives rejection on, permanent failure off and short
        // names off.
        if (c.misc != nullptr)
            sql(std::string("INSERT INTO misc (param, val) VALUES ") + c.misc);
        const RestoreRun run = runRestorer(nullptr, [](EntitiesRestorer& r, Calls& calls) {
            bindSettingsSlots(r, calls);
            r.onMessageSizeLimit.clear();
            r.onRelayOptions.clear();
        });
        EXPECT_EQ(run.calls, c.calls);
        EXPECT_EQ(run.err, "");
    }
}

// When the query fails, RBL and submission are still handed over as off, whereas the size and
// relay slots are not called, so the record has no "size" or "relay" line.
TEST_F(PanelDbTest, FailingSettingsQueriesGiveTheDefaults)
{
    // misc stays readable, so "shortnames 1" in the result shows that a failure on one table does
    // not affect settings from another.
    sql("INSERT INTO misc (param, val) VALUES ('allow_short_pop3_names', 'enabled')");
    TableAway away("ServiceNodeConfiguration");
    const RestoreRun run = runRestorer("1", bindSettingsSlots);
    // Repeats the query text character for character, including its runs of spaces, so a change in
    // the query's layout must be copied here.
    auto failed = [](const std::string& name) {
        return "MySQL error 1146: Table 'oxa.ServiceNodeConfiguration' doesn't exist executing query: SELECT    "
               "value  FROM ServiceNodeConfiguration    WHERE name='" +
               name + "' AND serviceNodeId=1 AND section='mailServer'";
    };
    auto warned = [&](const std::string& name) {
        return "Warning: MySQL Error on Mail Authentication Type query: " + failed(name) + ", ignored\n";
    };
    EXPECT_EQ(run.calls, "overquota 1 0\nrbl []\nshortnames 1\nsubmission 0\n");
    EXPECT_EQ(run.err, golden("settings-table-missing.txt"));
    // Unlike the recorded calls, stdout is not sorted, so this also fixes the order in which the
    // three settings are read.
    EXPECT_EQ(run.out, warned("rbl") + warned("message_submission") + warned("ml_size"));
}

TEST_F(PanelDbTest, ReadersEscapeTheNameAndTellNullFromMissing)
{
    // The raw string passes \' through to MySQL, which stores the name as it's.
    sql(R"(INSERT INTO misc (param, val) VALUES ('it\'s', 'quoted'), ('nullval', NULL), ('on', 'true'))");
    // Two layers of escaping: the C++ literal yields back\\slash, and MySQL stores back\slash, the
    // name looked up below.
    storeSettings(settingRows({{"back\\\\slash", "true"}, {"nullval", nullptr}}));
    halvo::mysql::Connection connection;
    using namespace halvo::mail::restore;
    EXPECT_EQ(miscValue(connection, "it's"), "quoted");
    EXPECT_FALSE(miscValue(connection, "it's").null);
    EXPECT_TRUE(miscValue(connection, "nullval").null);
    EXPECT_TRUE(miscValue(connection, "missing").null);
    // Pasted in unescaped, this name would make the condition true for every row; taken literally
    // it matches none.
    EXPECT_TRUE(miscValue(connection, "' OR ''='").null);
    // A NULL value is a row, so not the fallback; a missing row is.
    EXPECT_FALSE(miscFlag(connection, "nullval", true));
    EXPECT_TRUE(miscFlag(connection, "missing", true));
    // A stored 'true' wins over a fallback of false, so the result cannot come from the fallback.
    EXPECT_TRUE(miscFlag(connection, "on", false));
    EXPECT_TRUE(serviceNodeFlag(connection, "back\\slash", false));
    EXPECT_FALSE(serviceNodeFlag(connection, "nullval", true));
    EXPECT_TRUE(serviceNodeValueOrNull(connection, "nullval").null);
}

}  // namespace
