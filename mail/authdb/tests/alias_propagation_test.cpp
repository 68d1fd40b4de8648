// Propagation of mail users to alias domains, with the lists taken from the
// sandbox's MariaDB and from stdin domain data, into a real passwd.db.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/syslib/stdin_data.h"
#include "tests/support/panel_db_support.h"
#include "mail/authdb/alias_propagation.h"
#include "mail/authdb/auth_db.h"
#include "tests/support/authdb_support.h"

namespace {

using authdb_test::Recorder;
using authdb_test::users;
using namespace paneldb_test;

// The database that SetUp creates with AUTH_DB_LOCATION_POSTFIX_SPOOL. The tests read its tables
// directly through this path, so what they compare is what was stored, not what the library
// reports.
const std::string kDb = "/var/spool/postfix/halvo/passwd.db";

// The users of one domain with their stored texts as they are (enciphered
// ones included) and their statuses, without the domain.
std::string records_of(const std::string &domain)
{
    // The domain is selected on but left out of the columns, so the results for two domains can be
    // compared as they are. The name goes into the SQL without escaping, so callers must pass
    // plain names that hold no quote.
    return authdb_test::rows(kDb, "SELECT u.name, u.userPassword, u.cmusaslsecretPLAIN, u.status, d.status FROM "
                                  "users u, domains d WHERE u.dom_id = d.id AND d.name = '" + domain +
                                      "' ORDER BY u.name");
}

// The panel rows of panel_db_support.h: example.com with the aliases
// alias-one.example and alias-two.example (and alias-three.example added
// here), its mailnames info (mail aliases contact and hello) and sales;
// null-status.example has neither aliases nor mailnames.
class PropagationTest : public PanelDbTest {
protected:
    // The order matters: the panel rows must be there before the extra alias refers to one of
    // them, and passwd.db must exist before a test adds users to it.
    void SetUp() override
    {
        PanelDbTest::SetUp();
        seed_panel();
        // dom_id 1 ties the alias to example.com's row, giving that domain three aliases. The
        // expected tables below therefore cover four domains whenever an operation reaches all of
        // them.
        sql("INSERT INTO domain_aliases (id, name, dom_id) VALUES (5, 'alias-three.example', 1)");
        ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
        // Capturing starts last, so that log() holds only what the test's own calls log and
        // nothing from the preparation above.
        log_ = std::make_unique<LogCapture>();
    }
    std::string log() const { return log_->text(); }
    void clear_log()
    {
        log_.reset();  // gives the hooks back before the next capture takes them
        log_ = std::make_unique<LogCapture>();
    }

    // Held by pointer so that clear_log can end one capture and start another in the middle of a
    // test.
    std::unique_ptr<LogCapture> log_;
};

TEST_F(PropagationTest, APasswordReachesEveryAliasDomainAndAnEmptyOneRemovesIt)
{
    // Each row is name@domain, userPassword, cmusaslsecretPLAIN, the user's status and the
    // domain's status. A password given with AUTH_USER_CRYPTED lands in the third field unchanged
    // and leaves the second NULL. Rows come sorted by domain, then by name.
    const std::string everywhere = "info@alias-one.example|NULL|$1$a|0|0\n"
                                   "info@alias-three.example|NULL|$1$a|0|0\n"
                                   "info@alias-two.example|NULL|$1$a|0|0\n"
                                   "info@example.com|NULL|$1$a|0|0\n";
    // The steps run on one database and build on each other, so each expected table is the whole
    // content after that step. The result tells whether the domain has aliases: 1 for example.com,
    // 0 for null-status.example. The last step takes away the four example.com rows and leaves the
    // one that the second step added.
    const struct {
        std::function<int()> call;
        int result;
        std::string users;
    } steps[] = {
        {[] { return set_password_everywhere("info", "example.com", "$1$a", AUTH_USER_CRYPTED); }, 1, everywhere},
        {[] { return set_password_everywhere("info", "null-status.example", "$1$b", AUTH_USER_CRYPTED); }, 0,
         everywhere + "info@null-status.example|NULL|$1$b|0|0\n"},
        {[] { return set_password_everywhere("info", "example.com", "", 0); }, 1,
         "info@null-status.example|NULL|$1$b|0|0\n"},
    };
    for (const auto &step : steps) {
        EXPECT_EQ(step.result, step.call());
        EXPECT_EQ(step.users, users(kDb));
    }
    // The log is not cleared between the steps, so this covers all of them at once.
    EXPECT_EQ("", log());
}

TEST_F(PropagationTest, MailAliasesGetThePasswordUnderEveryDomainAndGoWithTheirMailname)
{
    // Here the result follows the mail aliases, not the alias domains: info has contact and hello
    // and gives 1, while sales gives 0 although its password reaches the same three alias domains.
    ASSERT_EQ(1, set_password_with_aliases("info", "example.com", "Secret-1", AUTH_USER_DISABLED));
    ASSERT_EQ(0, set_password_with_aliases("sales", "example.com", "$1$s", AUTH_USER_CRYPTED));
    // Four domains with four names each make 16 rows. The loops run in the sorted order of
    // users(), so both lists must stay alphabetical. The three names that share info's password
    // are also disabled like it, hence status 1; sales keeps 0.
    std::string expected;
    for (const char *domain : {"alias-one.example", "alias-three.example", "alias-two.example", "example.com"})
        for (const char *name : {"contact", "hello", "info", "sales"})
            expected += std::string(name) + "@" + domain +
                        (std::string(name) == "sales" ? "|NULL|$1$s|0|0\n" : "|<enciphered>|NULL|1|0\n");
    EXPECT_EQ(expected, users(kDb));
    Recorder recorder;
    EXPECT_EQ(1, auth_db_get_user("hello@alias-two.example", Recorder::record, &recorder));
    // The callback gets the deciphered password, though the table holds it enciphered. Its last
    // field is a set of flags, not the stored status: a user stored with status 1 is reported as
    // 2.
    EXPECT_EQ("hello@alias-two.example|Secret-1|2\n", recorder.calls);

    // Removing info takes contact and hello along in all four domains, 12 of the 16 rows, and
    // leaves the four of sales.
    std::string sales_only;
    for (const char *domain : {"alias-one.example", "alias-three.example", "alias-two.example", "example.com"})
        sales_only += std::string("sales@") + domain + "|NULL|$1$s|0|0\n";
    // Repeating the removal finds nothing more to remove.
    for (int round = 0; round < 2; ++round) {
        // The result is 1 in both rounds, so it is neither a count of removed rows nor a sign that
        // something was removed.
        EXPECT_EQ(1, remove_mailname_aliases_everywhere("info", "example.com"));
        EXPECT_EQ(sales_only, users(kDb));
    }
    // This routine's result follows the alias domains again: 1 for example.com and 0 for
    // null-status.example, where sales never had a record. A missing record is no error here.
    EXPECT_EQ(1, remove_mailname_everywhere("sales", "example.com"));
    EXPECT_EQ(0, remove_mailname_everywhere("sales", "null-status.example"));
    EXPECT_EQ("", users(kDb));
    EXPECT_EQ("", log());
}

TEST_F(PropagationTest, ARenamedMailnameKeepsItsPasswordUnderTheDomainAndEveryAliasDomain)
{
    // alias-three.example has no row at all: it is skipped, not an error.
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", AUTH_USER_DISABLED));
    // The domain and its aliases get different kinds of record on purpose: enciphered and
    // disabled, enciphered and enabled, and crypted. The rename must then keep each row's own
    // password and status instead of copying one over the others.
    ASSERT_EQ(0, auth_db_set_user_password("info", "alias-one.example", "Secret-1", 0));
    ASSERT_EQ(0, auth_db_add_user("info", "alias-two.example", "$1$a", AUTH_USER_CRYPTED));
    // This row is untouched by the first rename and is what the last step collides with.
    ASSERT_EQ(0, auth_db_add_user("sales", "alias-two.example", "$1$s", AUTH_USER_CRYPTED));
    const std::string renamed = "office@alias-one.example|<enciphered>|NULL|0|0\n"
                                "office@alias-two.example|NULL|$1$a|0|0\n"
                                "sales@alias-two.example|NULL|$1$s|0|0\n"
                                "office@example.com|<enciphered>|NULL|1|0\n";
    // The steps share one database. The first passes names with capitals, yet it finds info and
    // stores office, so names are matched and written in lower case. In the last step the walk
    // goes example.com, alias-one.example, alias-two.example: the first two already read sales
    // when the third fails, and they are not turned back. A result of -1 therefore does not mean
    // that nothing changed.
    const struct {
        std::function<int()> call;
        int result;
        std::string users, log;
    } steps[] = {
        {[] { return rename_mailname_everywhere("Info", "Office", "example.com"); }, 1, renamed, ""},
        // Nothing of that name is left: the rename finds nothing to do.
        {[] { return rename_mailname_everywhere("info", "office", "example.com"); }, 1, renamed, ""},
        // The domain's own row must be there.
        {[] { return rename_mailname_everywhere("office", "info", "null-status.example"); }, -1, renamed,
         "3 No such domain 'null-status.example' in the mail authentication DB\n"
         "3 Unable to rename mailname office@null-status.example to info\n"},
        // An existing name under an alias domain stops the walk there; the
        // domain and the aliases before it are renamed.
        {[] { return rename_mailname_everywhere("office", "sales", "example.com"); }, -1,
         "sales@alias-one.example|<enciphered>|NULL|0|0\n"
         "office@alias-two.example|NULL|$1$a|0|0\n"
         "sales@alias-two.example|NULL|$1$s|0|0\n"
         "sales@example.com|<enciphered>|NULL|1|0\n",
         "3 Unable to execute the mail authorization renaming query: office@alias-two.example: UNIQUE "
         "constraint failed: users.name, users.dom_id\n"
         "3 Unable to rename mailname office@alias-two.example to sales\n"},
    };
    for (const auto &step : steps) {
        // Each step is compared with its own log lines only, so those of the step before must go
        // first.
        clear_log();
        EXPECT_EQ(step.result, step.call());
        EXPECT_EQ(step.users, users(kDb));
        EXPECT_EQ(step.log, log());
    }
    Recorder recorder;
    // The row went from info to office to sales and its enciphered password still reads back as
    // Secret-1, so a rename needs no new encipherment.
    EXPECT_EQ(1, auth_db_get_user("sales@alias-one.example", Recorder::record, &recorder));
    EXPECT_EQ("sales@alias-one.example|Secret-1|0\n", recorder.calls);
}

// The domains an operation was run on; it fails for one of them.
std::string operated;
// The operation is a plain function that gets nothing but the domain, so the test passes it this
// setting, and takes back the list of calls, through globals. Both must be set again before each
// case.
std::string failing_domain;

int record_operation(const char *domain)
{
    // Recorded before the check for failure, so the failing domain is the last one in the list. It
    // returns without being disabled, and its status in passwd.db stays as it was.
    operated += std::string(domain) + "\n";
    return domain == failing_domain ? -1 : auth_db_disable_domain(domain);
}

TEST_F(PropagationTest, ADomainOperationRunsOnTheDomainAndEachAliasUntilOneFails)
{
    // Every domain needs a record first: the operation then has a status to change, and all five
    // show up in domains().
    for (const char *domain : {"example.com", "alias-one.example", "alias-two.example", "alias-three.example",
                               "null-status.example"})
        ASSERT_EQ(0, auth_db_add_user("info", domain, "$1$a", AUTH_USER_CRYPTED));
    // Statuses carry over from case to case: null-status.example is disabled in the first and
    // stays at 1 in the rest. When alias-two.example fails, example.com and alias-one.example are
    // already disabled, and alias-three.example is never reached. The last case runs over those
    // two again without an error. The calls follow the walk, with alias-three.example last, while
    // domains() lists by name.
    const struct {
        const char *domain;
        const char *failing;
        int result;
        std::string operated, domains, log;
    } cases[] = {
        {"null-status.example", "", 0, "null-status.example\n",
         "alias-one.example|0\nalias-three.example|0\nalias-two.example|0\nexample.com|0\nnull-status.example|1\n",
         ""},
        {"example.com", "example.com", -1, "example.com\n",
         "alias-one.example|0\nalias-three.example|0\nalias-two.example|0\nexample.com|0\nnull-status.example|1\n",
         "3 Unable to disable auth records for domain example.com\n"},
        {"example.com", "alias-two.example", -1, "example.com\nalias-one.example\nalias-two.example\n",
         "alias-one.example|1\nalias-three.example|0\nalias-two.example|0\nexample.com|1\nnull-status.example|1\n",
         "3 Unable to disable auth records for domain alias alias-two.example\n"},
        {"example.com", "", 1, "example.com\nalias-one.example\nalias-two.example\nalias-three.example\n",
         "alias-one.example|1\nalias-three.example|1\nalias-two.example|1\nexample.com|1\nnull-status.example|1\n",
         ""},
    };
    for (const auto &c : cases) {
        clear_log();
        operated.clear();
        failing_domain = c.failing;
        // The third argument is the wording for the log: it follows "Unable to" in the line for
        // the domain that failed, with "domain alias" in place of "domain" when that one is an
        // alias.
        EXPECT_EQ(c.result, for_domain_and_aliases(c.domain, record_operation, "disable auth records"));
        EXPECT_EQ(c.operated, operated);
        EXPECT_EQ(c.domains, authdb_test::domains(kDb));
        EXPECT_EQ(c.log, log());
    }
    // The walk also takes a library function directly. It removes example.com and its three
    // aliases with their users; the row that is left still has the domain status 1 from the first
    // case.
    EXPECT_EQ(1, for_domain_and_aliases("example.com", auth_db_remove_domain, "remove auth record"));
    EXPECT_EQ("info@null-status.example|NULL|$1$a|0|1\n", users(kDb));
}

TEST_F(PropagationTest, ANewAliasDomainGetsCopiesOfTheDomainsRecords)
{
    // hello has no record: it is skipped.
    ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "Secret-1", AUTH_USER_DISABLED | AUTH_DOMAIN_DISABLED));
    // These flags leave out AUTH_DOMAIN_DISABLED, but that does not enable the domain again: the
    // rows expected below all end in 1.
    ASSERT_EQ(0, auth_db_set_user_password("contact", "example.com", "Secret-2", 0));
    ASSERT_EQ(0, auth_db_set_user_password("sales", "example.com", "$1$s", AUTH_USER_CRYPTED));
    sql("INSERT INTO domain_aliases (id, name, dom_id) VALUES (6, 'new-alias.example', 1)");

    EXPECT_EQ(1, clone_auth_records("example.com", "new-alias.example"));
    // Compares the stored texts themselves, so the enciphered passwords must arrive character for
    // character as they are in the source domain.
    EXPECT_EQ(records_of("example.com"), records_of("new-alias.example"));
    // The comparison above would also hold for two empty results. This one pins the three records
    // and shows that both the user's and the domain's status were copied.
    EXPECT_EQ("contact|<enciphered>|NULL|0|1\ninfo|<enciphered>|NULL|1|1\nsales|NULL|$1$s|0|1\n",
              authdb_test::rows(kDb, "SELECT u.name, CASE WHEN u.userPassword LIKE '$AES-256-CBC:PKCS$%' THEN "
                                     "'<enciphered>' ELSE u.userPassword END, u.cmusaslsecretPLAIN, u.status, "
                                     "d.status FROM users u, domains d WHERE u.dom_id = d.id AND d.name = "
                                     "'new-alias.example' ORDER BY u.name"));
    Recorder recorder;
    EXPECT_EQ(1, auth_db_get_user("contact@new-alias.example", Recorder::record, &recorder));
    // The flags are 4, for the disabled domain alone, since contact itself is enabled.
    EXPECT_EQ("contact@new-alias.example|Secret-2|4\n", recorder.calls);

    // A domain without mailnames gives 0, and the target domain is not even created: the list
    // below has no other-alias.example.
    EXPECT_EQ(0, clone_auth_records("null-status.example", "other-alias.example"));
    EXPECT_EQ("example.com|1\nnew-alias.example|1\n", authdb_test::domains(kDb));
    EXPECT_EQ("", log());
}

TEST_F(PropagationTest, RemovingAnAliasDomainDropsItsRecordsOnly)
{
    // Gives 12 rows, contact, hello and info in four domains. Dropping one alias domain must leave
    // exactly nine.
    ASSERT_EQ(1, set_password_with_aliases("info", "example.com", "$1$a", AUTH_USER_CRYPTED));
    const std::string before = users(kDb);
    // No alias of any domain: nothing to drop.
    EXPECT_EQ(0, remove_domain_alias_auth("nothing.example"));
    EXPECT_EQ(before, users(kDb));

    // A removal that dropped three records gives 0, the same as the one above that had nothing to
    // drop.
    EXPECT_EQ(0, remove_domain_alias_auth("alias-one.example"));
    std::string rest;
    for (const char *domain : {"alias-three.example", "alias-two.example", "example.com"})
        for (const char *name : {"contact", "hello", "info"})
            rest += std::string(name) + "@" + domain + "|NULL|$1$a|0|0\n";
    EXPECT_EQ(rest, users(kDb));
    // The alias's row in the domains table goes too, not only its users.
    EXPECT_EQ("alias-three.example|0\nalias-two.example|0\nexample.com|0\n", authdb_test::domains(kDb));
    EXPECT_EQ("", log());
}

TEST_F(PropagationTest, AFailedListLookupStopsThePropagation)
{
    ASSERT_EQ(0, auth_db_add_user("info", "example.com", "$1$a", AUTH_USER_CRYPTED));
    // A failed lookup logs two lines: this one from the lookup itself, then one from the routine
    // that asked for it. The cases add the second.
    const std::string aliases_failed =
        "3 Unable to get domain aliases from database for: example.com\n";
    // The calls that change a record do so before they look up the aliases, so the two password
    // cases store $1$b and still return -1. A caller must not take -1 to mean that the old
    // password is in force. Cloning and dropping an alias fail on other lookups, so their first
    // lines differ.
    const struct {
        std::function<int()> call;
        std::string log;
    } cases[] = {
        {[] { return for_domain_and_aliases("example.com", auth_db_enable_domain, "enable auth records"); },
         aliases_failed + "3 Unable to get aliases for domain example.com\n"},
        {[] { return set_password_everywhere("info", "example.com", "$1$b", AUTH_USER_CRYPTED); },
         aliases_failed + "3 Unable to get domain aliases for domain example.com\n"},
        {[] { return set_password_with_aliases("info", "example.com", "$1$b", AUTH_USER_CRYPTED); },
         aliases_failed + "3 Unable to get domain aliases for domain example.com\n"},
        {[] { return remove_mailname_everywhere("sales", "example.com"); },
         aliases_failed + "3 Unable to get domain aliases for domain example.com\n"},
        {[] { return clone_auth_records("example.com", "new-alias.example"); },
         "3 Unable to get mailnames from domain: example.com\n"
         "3 Unable to get mailnames from domain example.com\n"},
        {[] { return remove_domain_alias_auth("alias-one.example"); },
         "3 Unable to get domain by domainalias: alias-one.example\n"
         "3 Unable to get domain by domain alias alias-one.example\n"},
    };
    // From here to the end of the test the panel database cannot be reached. Whatever needs its
    // rows has to run before this line.
    SocketAway away;
    for (const auto &c : cases) {
        clear_log();
        EXPECT_EQ(-1, c.call()) << c.log;
        EXPECT_EQ(c.log, log());
    }
    // The domain's own record was changed before each lookup.
    EXPECT_EQ("info@example.com|NULL|$1$b|0|0\n", users(kDb));
}

// A passwd.db that cannot be opened fails each routine at its first step:
// after the library's report of the open, the routine logs that step's own
// line, as when the step itself fails.
TEST_F(PropagationTest, AnUnopenablePasswdDbFailsTheFirstStepWithItsOwnLine)
{
    // SetUp has made a regular file here, and mkdir fails on a path that exists. A directory
    // cannot be opened as a database even by root, whom file permissions would not stop.
    ASSERT_EQ(0, unlink(kDb.c_str()));
    ASSERT_EQ(0, mkdir(kDb.c_str(), 0700)) << "a directory where passwd.db belongs";
    clear_log();
    // Fails on the open alone, which yields the library's own report. Each case below expects that
    // text first, so the test need not spell it out.
    ASSERT_EQ(-1, auth_db_begin_change());
    const std::string open_failed = log();
    // Without this check, a library that reported nothing would leave an empty prefix, and the
    // cases would pass without the report.
    ASSERT_NE("", open_failed) << "the open reports its failure";
    const struct {
        std::function<int()> call;
        std::string line;
    } cases[] = {
        {[] { return for_domain_and_aliases("example.com", auth_db_disable_domain, "disable auth records"); },
         "3 Unable to disable auth records for domain example.com\n"},
        {[] { return set_password_everywhere("info", "example.com", "$1$b", AUTH_USER_CRYPTED); },
         "3 Unable to set password for mailname info@example.com\n"},
        {[] { return set_password_with_aliases("info", "example.com", "$1$b", AUTH_USER_CRYPTED); },
         "3 Unable to set password for mailname info@example.com\n"},
        {[] { return rename_mailname_everywhere("info", "office", "example.com"); },
         "3 Unable to rename mailname info@example.com to office\n"},
        {[] { return remove_mailname_everywhere("sales", "example.com"); },
         "3 Unable to remove mailname sales@example.com\n"},
        {[] { return remove_mailname_aliases_everywhere("info", "example.com"); },
         "3 Unable to remove mailname info@example.com\n"},
        {[] { return remove_domain_alias_auth("alias-one.example"); },
         "3 Unable to remove domain alias-one.example from auth database\n"},
        // Its first step is the mailnames' lookup: no line of its own.
        {[] { return clone_auth_records("example.com", "new-alias.example"); }, ""},
    };
    // One report and at most one line are expected for each call, so a routine that went on after
    // its first failed step would show here by its extra lines.
    for (const auto &c : cases) {
        clear_log();
        EXPECT_EQ(-1, c.call()) << c.line;
        EXPECT_EQ(open_failed + c.line, log());
    }
    // rmdir only succeeds on an empty directory, so this also shows that the failed calls left no
    // file in it. It frees the path for the next database as well.
    EXPECT_EQ(0, rmdir(kDb.c_str()));
}

TEST_F(PropagationTest, StdinDomainDataReplacesThePanelDatabase)
{
    // Different from the database's rows: one mail alias, two other aliases.
    const std::string input = "domain: example.com;\nmailbox_list: info;\nmail_aliases: contact;\n"
                              "dom_aliases: one.example two.example;\n";
    // The child gets the input on its stdin and works on the same passwd.db. It only gathers text;
    // the comparisons are made in the parent on what the function returned.
    ChildRun run = run_child(Stdin::Written, input, [] {
        // Must come first: the calls after it take their lists from the data read here.
        std::string shown = std::to_string(read_stdin_domain_data()) + "\n";
        // One mail alias and two alias domains make two names in three domains, six rows. With the
        // panel's lists it would have been three names in four domains.
        shown += std::to_string(set_password_with_aliases("info", "example.com", "$1$z", AUTH_USER_CRYPTED)) + "\n";
        shown += users(kDb);
        // three.example is not among the dom_aliases of the input. The clone needs only the
        // mailbox and mail alias names, and copies both records.
        shown += std::to_string(clone_auth_records("example.com", "three.example")) + "\n";
        shown += std::to_string(remove_domain_alias_auth("one.example")) + "\n";
        shown += users(kDb);
        // The removal walks the domain and the listed aliases, so the rows of three.example stay
        // and are all that the last table shows.
        shown += std::to_string(remove_mailname_aliases_everywhere("info", "example.com")) + "\n";
        shown += users(kDb);
        return shown;
    });
    EXPECT_EQ("0\n1\n"
              "contact@example.com|NULL|$1$z|0|0\ninfo@example.com|NULL|$1$z|0|0\n"
              "contact@one.example|NULL|$1$z|0|0\ninfo@one.example|NULL|$1$z|0|0\n"
              "contact@two.example|NULL|$1$z|0|0\ninfo@two.example|NULL|$1$z|0|0\n"
              "1\n0\n"
              "contact@example.com|NULL|$1$z|0|0\ninfo@example.com|NULL|$1$z|0|0\n"
              "contact@three.example|NULL|$1$z|0|0\ninfo@three.example|NULL|$1$z|0|0\n"
              "contact@two.example|NULL|$1$z|0|0\ninfo@two.example|NULL|$1$z|0|0\n"
              "1\n"
              "contact@three.example|NULL|$1$z|0|0\ninfo@three.example|NULL|$1$z|0|0\n",
              run.result);
    // Anything the child printed, such as a message about the input, would show here.
    EXPECT_EQ("", run.out + run.err);
    EXPECT_EQ(0, run.status);
}

}  // namespace
