// The restorer on seeded panel databases: the calls it makes for every row
// (compared sorted, as rows have no fixed order), the progress lines under
// HALVO_INSTALLER_DEBUG and the lines for rows and slots that fail.

#include "tools/mxrebuild/restore/EntitiesRestorer.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/idn/Idn.h"
#include "tests/support/golden.h"
#include "tools/mxrebuild/restore/tests/restorer_support.h"

namespace {

using namespace restore_test;
using halvo::testing::golden;
using paneldb_test::PanelDbTest;
using paneldb_test::sql;

// Fills a test database through sql(), runs the restorer on it with recording handlers in its
// slots, and compares the recorded calls and the output with fixed texts. bindEntitySlots and
// bindSettingsSlots install the recorders; a test then replaces or clears single slots, which has
// to come after the binding and before the run. runRestorer gives back status, calls, err and out,
// with the calls sorted, while incompleteAfterRun drives a restorer in a child process and reports
// which slots it marked. Tables have to be seeded, or moved away, before the run starts. Tests
// that loop over several seeds empty the tables at the start of each pass.
const std::string kCastFailure = "bad lexical cast: source type value could not be interpreted as target";

// Takes its own copy to sort. Repeated lines are kept, so a call made twice does not pass as one.
// Every line ends in a line break, the last one too, and an empty list gives an empty text.
std::string sortedLines(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Tests that bind the entity slots alone see no rbl, size, relay or similar lines; those that use
// this see both kinds.
void bindAll(EntitiesRestorer& r, Calls& calls)
{
    bindEntitySlots(r, calls);
    bindSettingsSlots(r, calls);
}

// One more than the 63 octets that DNS allows a label, so the conversion to ASCII refuses a name
// that carries it.
const std::string kLongLabel(64, 'a');

// Domains with every catch-all policy, a domain without mail service and
// one whose mail service has no policy row, aliases with and without mail,
// mailnames with quotas, redirects, groups and aliases, whitelisted
// networks with good and bad masks, blacklisted senders and settings.
void seedPanel()
{
    // Only example.com points to these limits. Its mailnames whose own quota is -1 or unreadable
    // get 1048576 from here, while boss, in a domain without limits, keeps -1.
    sql(R"(INSERT INTO Limits (id, limit_name, value) VALUES
           (10, 'mbox_quota', '1048576'), (10, 'max_box', '5'))");
    // The status here is 0 for each domain, so the one domain expected as switched off owes that
    // to its service row. The capitals of 'Catch.Example' check that names are handed on in lower
    // case.
    sql(R"(INSERT INTO domains (id, name, status, limits_id) VALUES
           (1, 'example.com', '0', 10), (2, 'Catch.Example', '0', NULL),
           (3, 'nomail.example', '0', NULL), (4, 'noparam.example', '0', NULL),
           (5, 'off.example', '0', NULL), (6, 'empty-bounce.example', '0', NULL),
           (7, 'empty-catch.example', '0', NULL))");
    // The last column leads to the rows of Parameters with that id. Domain 3 has no service of
    // type mail and is expected to give no calls; domain 5 has its mail service off and is still
    // restored, with its flag set.
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES
           (1, 1, 'mail', '0', 20), (2, 2, 'mail', '0', 21), (3, 3, 'maillists', '0', 22),
           (4, 4, 'mail', '0', 23), (5, 5, 'mail', '1', 24), (6, 6, 'mail', '0', 26),
           (7, 7, 'mail', '0', 27))");
    // Id 23 has no nonexist_mail row, so its domain is left out altogether. An empty bounce text
    // (26), a catch without address (27) and a policy of a domain that is off (24) are each
    // expected as type 0 with an empty text. The address beyond ASCII has to come out with its
    // domain in the xn-- form.
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES
           (20, 'nonexist_mail', 'bounce'), (20, 'bounce_mess', 'Sorry, no such user'),
           (21, 'nonexist_mail', 'catch'), (21, 'catch_addr', 'all@bücher.example'),
           (22, 'nonexist_mail', 'catch'), (22, 'catch_addr', 'lists@nomail.example'),
           (23, 'bounce_mess', 'unused'),
           (24, 'nonexist_mail', 'catch'), (24, 'catch_addr', 'x@off.example'),
           (26, 'nonexist_mail', 'bounce'), (26, 'bounce_mess', ''),
           (27, 'nonexist_mail', 'catch'))");
    // An alias with status 1 is handed on with its flag set, but one whose mail column is false is
    // not handed on at all. The alias of domain 3 goes with its domain.
    sql(R"(INSERT INTO domain_aliases (name, dom_id, status, mail) VALUES
           ('alias-one.example', 1, '0', 'true'), ('Alias-Off.example', 1, '1', 'true'),
           ('nomail-alias.example', 1, '0', 'false'), ('catch-alias.example', 2, '0', 'true'),
           ('lists-alias.example', 3, '0', 'true'))");
    // 'Sales' has a quota of its own, 5000. 'bad' has a quota that is no number, which gives a
    // warning and the domain's limit, and a redirect without address, which is still handed on as
    // an empty forward. 'ghost' lies in the domain without mail service and must not appear;
    // 'offuser' lies in the one that is off and must.
    sql(R"(INSERT INTO mail (id, mail_name, dom_id, postbox, mail_group, redirect, redir_addr, mbox_quota) VALUES
           (1, 'info', 1, 'true', 'true', 'true', 'fwd@elsewhere.example', '-1'),
           (2, 'Sales', 1, 'false', 'false', 'false', NULL, '5000'),
           (3, 'bad', 1, 'false', 'false', 'true', '', 'lots'),
           (4, 'boss', 2, 'true', 'false', 'false', NULL, '-1'),
           (5, 'ghost', 3, 'true', 'false', 'false', NULL, '-1'),
           (6, 'offuser', 5, 'true', 'false', 'false', NULL, '100'))");
    // The last alias belongs to 'ghost' and has to vanish with it.
    sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES
           (1, 'Contact'), (1, 'hello'), (4, 'chief'), (5, 'phantom'))");
    // Mailname 2 has mail_group false, so its address here must not become a member call.
    sql(R"(INSERT INTO mail_redir (mn_id, address) VALUES
           (1, 'member@bücher.example'), (1, 'plain@example.net'), (2, 'not-a-group@example.net'))");
    // Blanks around a number and a leading plus are accepted: ' 24 ' is 24 and '+8' is 8.
    // 4294967296 is 2 to the 32nd, which would become 0, a network of every address, if it were
    // cut to 32 bits; it has to give a single host instead. 99 is too long for IPv4 but fits IPv6.
    // The last three rows, with a null mask, a null address and a lock time, give no call.
    sql(R"(INSERT INTO smtp_poplocks (ip_address, ip_mask, lock_time) VALUES
           ('192.0.2.0', '24', NULL), ('198.51.100.7', ' 24 ', NULL), ('198.51.100.8', '+ ', NULL),
           ('198.51.100.9', '99', NULL), ('198.51.100.10', '33', NULL), ('10.0.0.0', '0', NULL),
           ('10.1.0.0', 'abc', NULL), ('10.2.0.0', '-1', NULL), ('10.3.0.0', '4294967296', NULL),
           ('10.4.0.0', '', NULL), ('10.5.0.0', '+8', NULL),
           ('2001:db8::', '64', NULL), ('2001:db8::1', '129', NULL), ('2001:db8::2', '99', NULL), ('2001:db8::3', '+ ', NULL),
           ('10.6.0.0', NULL, NULL), (NULL, '8', NULL), ('10.7.0.0', '8', 1234))");
    // The empty name is passed over without a call or a warning. The long one gives no call but a
    // warning that the test checks.
    sql("INSERT INTO badmailfrom (domain) VALUES ('spam.example'), ('bücher.example'), (''), ('" +
        kLongLabel + ".example')");
    // The blank after the comma in rbl_server gives an empty item between the two zones. With
    // relay "auth" and both disable flags 0, both login methods are on and the stored lock time 20
    // replaces the default 30.
    sql(R"(INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
           (1, 'mailServer', 'rbl', 'true'), (1, 'mailServer', 'rbl_server', 'zen.example, bl.example'),
           (1, 'mailServer', 'message_submission', 'true'), (1, 'mailServer', 'ml_size', '1024'),
           (1, 'mailServer', 'relay', 'auth'), (1, 'mailServer', 'disable_smtp_auth', '0'),
           (1, 'mailServer', 'disable_pop_auth', '0'), (1, 'mailServer', 'poplock_time', '20'))");
    // The two overquota values are the opposite of their fallbacks, so the expected "overquota 0
    // 1" can only come from these rows.
    sql(R"(INSERT INTO misc (param, val) VALUES
           ('allow_short_pop3_names', 'enabled'), ('reject_mail_when_overquota', 'false'),
           ('reject_mail_when_overquota_with_permfail', 'true'))");
}

TEST_F(PanelDbTest, SeededPanelGivesEveryCallOnce)
{
    seedPanel();
    // A null first argument leaves the debug variable unset, so that err holds nothing but
    // warnings and failure lines.
    const RestoreRun run = runRestorer(nullptr, bindAll);
    EXPECT_EQ(run.status, 0);
    // Calls that carry a type show its number: catchall 0, 1 and 2 stand for no policy text, a
    // bounce and a catch address, and the relay line gives type, SMTP login, POP login and lock
    // time. Rows that must be left out are checked by their absence from this list.
    EXPECT_EQ(run.calls, sortedLines({
                             "domain example.com 0",
                             "domain catch.example 0",
                             "domain off.example 1",
                             "domain empty-bounce.example 0",
                             "domain empty-catch.example 0",
                             "catchall example.com 1 [Sorry, no such user]",
                             "catchall catch.example 2 [all@xn--bcher-kva.example]",
                             "catchall off.example 0 []",
                             "catchall empty-bounce.example 0 []",
                             "catchall empty-catch.example 0 []",
                             "alias example.com alias-one.example 0",
                             "alias example.com alias-off.example 1",
                             "alias catch.example catch-alias.example 0",
                             "mailname info@example.com",
                             "mailname sales@example.com",
                             "mailname bad@example.com",
                             "mailname boss@catch.example",
                             "mailname offuser@off.example",
                             "mailbox info@example.com 1",
                             "mailbox sales@example.com 0",
                             "mailbox bad@example.com 0",
                             "mailbox boss@catch.example 1",
                             "mailbox offuser@off.example 1",
                             "quota info@example.com 1048576",
                             "quota sales@example.com 5000",
                             "quota bad@example.com 1048576",
                             "quota boss@catch.example -1",
                             "quota offuser@off.example 100",
                             "forward info@example.com [fwd@elsewhere.example]",
                             "forward bad@example.com []",
                             "mailalias info@example.com contact",
                             "mailalias info@example.com hello",
                             "mailalias boss@catch.example chief",
                             "member info@example.com member@xn--bcher-kva.example",
                             "member info@example.com plain@example.net",
                             // A mask that is no number, "+ ", or one beyond the
                             // family is a single host; an explicit 0 stays.
                             "whitelist 192.0.2.0/24",
                             "whitelist 198.51.100.7/24",
                             "whitelist 198.51.100.8/32",
                             "whitelist 198.51.100.9/32",
                             "whitelist 198.51.100.10/32",
                             "whitelist 10.0.0.0/0",
                             "whitelist 10.1.0.0/32",
                             "whitelist 10.2.0.0/32",
                             "whitelist 10.3.0.0/32",
                             "whitelist 10.4.0.0/32",
                             "whitelist 10.5.0.0/8",
                             "whitelist 2001:db8::/64",
                             "whitelist 2001:db8::1/128",
                             "whitelist 2001:db8::2/99",
                             "whitelist 2001:db8::3/128",
                             "blacklist spam.example",
                             "blacklist xn--bcher-kva.example",
                             "rbl [zen.example] [] [bl.example]",
                             "submission 1",
                             "size 1048576",
                             "relay 2 1 1 20",
                             "shortnames 1",
                             "overquota 0 1",
                         }));

    // The reason for the refusal is taken from the converter itself, so the test does not depend
    // on its wording.
    std::string idnaMessage;
    try {
        halvo::idn::toAscii(kLongLabel + ".example");
    } catch (const halvo::idn::IdnaError& error) {
        idnaMessage = error.what();
    }
    // Stops the test if the converter accepted the long label, since the expected warning would
    // then be built from nothing.
    ASSERT_FALSE(idnaMessage.empty());
    const std::string warnings = "Warning: invalid mailbox quota value 'lots' stored in Halvo DB, ignored\n"
                                 "Warning: unable to de-IDN'ize domain name '" +
                                 kLongLabel + ".example': " + idnaMessage + ", ignored\n";
    // A warning is expected in both err and out, while the line of a failed stage or a progress
    // line shows in err alone, as the tests below check.
    EXPECT_EQ(run.err, warnings);
    EXPECT_EQ(run.out, warnings);
}

// One domain of each kind, so that the order of the lines is fixed.
void seedOneDomain()
{
    // Ids 1 and 20 are used again by the tests that add or change rows after this seed.
    sql(R"(INSERT INTO domains (id, name, status) VALUES (1, 'example.com', '0'))");
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (1, 1, 'mail', '0', 20))");
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES
           (20, 'nonexist_mail', 'bounce'), (20, 'bounce_mess', 'No such user'))");
    // Status and mail are left to the column defaults, which have to mean an active alias with
    // mail, as the expected "alias example.com alias.example 0" shows.
    sql(R"(INSERT INTO domain_aliases (name, dom_id) VALUES ('alias.example', 1))");
    // Mailbox, redirect and group are left to their defaults too, so the calls show mailbox 0 and
    // neither a forward nor a member.
    sql(R"(INSERT INTO mail (id, mail_name, dom_id, mbox_quota) VALUES (1, 'info', 1, '-1'))");
    sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'contact'))");
    sql(R"(INSERT INTO smtp_poplocks (ip_address, ip_mask) VALUES ('192.0.2.0', '24'))");
    // The settings not stored here come from the fallbacks: no RBL zone, submission off, short
    // names off, and rejection over quota on but not permanent.
    sql(R"(INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
           (1, 'mailServer', 'ml_size', '1024'), (1, 'mailServer', 'relay', 'closed'))");
}

TEST_F(PanelDbTest, ProgressShowsUnlessTheDebugVariableIsUnsetOrZero)
{
    seedOneDomain();
    const std::string progress = golden("progress.txt");
    // The one line that is written without progress too: the failure of the alias stage, with the
    // indentation its label carries.
    const std::string quiet = "    restoring mail aliases for info@example.com failed (alias refused), ignored\n";
    // There is no mailalias line, because the handler that throws has replaced the recorder. The
    // list holds for each value of the variable, as showing progress must not change what is
    // restored.
    const std::string calls = sortedLines({
        "domain example.com 0",
        "catchall example.com 1 [No such user]",
        "alias example.com alias.example 0",
        "mailname info@example.com",
        "mailbox info@example.com 0",
        "quota info@example.com -1",
        "whitelist 192.0.2.0/24",
        "rbl []",
        "submission 0",
        "size 1048576",
        "relay 1 0 0 30",
        "shortnames 0",
        "overquota 1 0",
    });
    // Only an unset variable and the exact text "0" keep the run quiet; an empty text and "00"
    // both show progress. The err members are references, so the two texts above have to outlive
    // the loop.
    const struct {
        const char* debug;
        const std::string& err;
    } cases[] = {{nullptr, quiet}, {"0", quiet}, {"", progress}, {"00", progress}, {"1", progress}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug != nullptr ? std::string("\"") + c.debug + "\"" : "unset");
        const RestoreRun run = runRestorer(c.debug, [](EntitiesRestorer& r, Calls& recorded) {
            // The recorders go in first, since binding them later would put the recording alias
            // handler back in place of the one that throws.
            bindAll(r, recorded);
            r.onMailAlias = [](const std::string&, const std::string&, const std::string&) {
                throw std::runtime_error("alias refused");
            };
        });
        EXPECT_EQ(run.calls, calls);
        EXPECT_EQ(run.err, c.err);
        // Progress and stage failures leave out empty, whatever the variable says.
        EXPECT_EQ(run.out, "");
    }
}

TEST_F(PanelDbTest, AFailingDomainSlotSkipsOnlyThatDomain)
{
    seedOneDomain();
    // The domain slot fails: nothing else of the domain is restored.
    RestoreRun run = runRestorer("1", [](EntitiesRestorer& r, Calls& calls) {
        // The network and blacklist slots do not hang on a domain and would still be called, so
        // they are cleared to let the test expect no calls whatever.
        bindEntitySlots(r, calls);
        r.onDomain = [](const std::string&, bool) { throw std::runtime_error("refused"); };
        r.onWhitelistNetwork.clear();
        r.onBlacklistedDomain.clear();
    });
    EXPECT_EQ(run.calls, "");
    EXPECT_EQ(run.err, golden("failing-domain-slot.txt"));

    // No domain slot: the rest of the domain is still restored.
    run = runRestorer(nullptr, [](EntitiesRestorer& r, Calls& calls) {
        bindEntitySlots(r, calls);
        // An empty slot is not a failure: the stage has nothing to call and the aliases, mailnames
        // and the rest of the domain follow, unlike after a handler that throws.
        r.onDomain.clear();
    });
    EXPECT_EQ(run.calls, sortedLines({
                             "catchall example.com 1 [No such user]",
                             "alias example.com alias.example 0",
                             "mailname info@example.com",
                             "mailbox info@example.com 0",
                             "quota info@example.com -1",
                             "mailalias info@example.com contact",
                             "whitelist 192.0.2.0/24",
                         }));
    EXPECT_EQ(run.err, "");
}

TEST_F(PanelDbTest, BadRowsFailTheirStageAndTheRunGoesOn)
{
    seedOneDomain();
    // A status that does not convert ends the alias stage of that domain with the cast message,
    // and the domain's mailnames are still restored.
    sql("UPDATE domain_aliases SET status='x'");
    // A second mailname shows that the failure of the first does not end the loop over mailnames.
    sql(R"(INSERT INTO mail (id, mail_name, dom_id, mbox_quota) VALUES (2, 'sales', 1, '7'))");
    // Has to live until the run is over, as the table is missing only while this object exists.
    TableAway away("badmailfrom");
    const RestoreRun run = runRestorer(nullptr, [](EntitiesRestorer& r, Calls& calls) {
        bindAll(r, calls);
        // Throws for 'info' and records the other mailname itself, since it replaces the recorder.
        // The mailbox, quota and alias calls of 'info' are still expected, so a refused mailname
        // does not hold back its details.
        r.onMailname = [&calls](const std::string& domain, const std::string& mailname) {
            if (mailname == "info")
                throw std::runtime_error("mailname refused");
            calls.push_back("mailname " + mailname + "@" + domain);
        };
        r.onSubmission = [](bool) { throw std::runtime_error("submission refused"); };
    });
    EXPECT_EQ(run.status, 0);
    // The alias, the submission call and the refused mailname are missing; the settings after the
    // failed submission stage are still handed on.
    EXPECT_EQ(run.calls, sortedLines({
                             "domain example.com 0",
                             "catchall example.com 1 [No such user]",
                             "mailname sales@example.com",
                             "mailbox info@example.com 0",
                             "mailbox sales@example.com 0",
                             "quota info@example.com -1",
                             "quota sales@example.com 7",
                             "mailalias info@example.com contact",
                             "whitelist 192.0.2.0/24",
                             "rbl []",
                             "size 1048576",
                             "relay 1 0 0 30",
                             "shortnames 0",
                             "overquota 1 0",
                         }));
    const std::string failedMailname = "   registering mailname info@example.com failed (mailname refused), ignored\n";
    const std::string queryWarning =
        "Warning: MySQL Query error on Blacklisted Domains cycle: MySQL error 1146: Table 'oxa.badmailfrom' "
        "doesn't exist executing query: SELECT domain from badmailfrom, ignored\n";
    // The lines come in the order of the stages: domain aliases, mailnames, the blacklist query,
    // then the settings. The indentation tells how deep in the run the stage lies: two blanks for
    // a stage of a domain, three for one of a mailname and one for a settings stage.
    EXPECT_EQ(run.err, "  restoring domain aliases for example.com failed (" + kCastFailure + "), ignored\n" +
                           failedMailname + queryWarning +
                           " restoring the submission service configuration failed (submission refused), ignored\n");
    // Of the four failures only the query's is a warning, so it alone reaches out as well.
    EXPECT_EQ(run.out, queryWarning);
}

TEST_F(PanelDbTest, ADomainStatusThatIsNoNumberSkipsTheDomain)
{
    // The values are written as SQL, quotes included, so that NULL can stand beside the two texts.
    const struct {
        const char* status;
    } cases[] = {{"NULL"}, {"'on'"}, {"''"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // The seed uses fixed ids, so the rows of the pass before have to go first.
        paneldb_test::reset_tables();
        seedOneDomain();
        sql(std::string("UPDATE DomainServices SET status=") + c.status);
        const RestoreRun run = runRestorer(nullptr, bindEntitySlots);
        // The domain's aliases and mailnames are skipped with it; the whitelist, which belongs to
        // no domain, is all that is left.
        EXPECT_EQ(run.calls, "whitelist 192.0.2.0/24\n");
        EXPECT_EQ(run.err, "  restoring basic records for example.com failed (" + kCastFailure + "), ignored\n");
    }
}

TEST_F(PanelDbTest, NoDatabaseEndsTheRunBeforeAnyStage)
{
    // Keeps the server's socket out of reach for as long as the object lives, so it has to stand
    // before the run and outlast it.
    paneldb_test::SocketAway away;
    const RestoreRun run = runRestorer("1", bindAll);
    // This is the text of the failure that ended the run, not a list of calls, so there is no line
    // break at its end.
    EXPECT_EQ(run.calls, "run failed: connection failed");
    // The first line is progress, shown because the variable is "1"; the second tells of the
    // failure. No line of a stage follows.
    EXPECT_EQ(run.err,
              "Restoring Mail Server Entities from Halvo DB:\n"
              "Unable to connect to Halvo Database: Can't connect to local server through socket "
              "'/run/mysqld/mysqld.sock' (2)\n");
}

}  // namespace

namespace {

// The entity slots that a run reports as incomplete, as their numbers.
std::string incompleteAfterRun(const std::function<void(EntitiesRestorer&, Calls&)>& bind)
{
    // The restorer runs in a child process, so unsetting the variable there does not touch the
    // tests that follow. What the body returns comes back as the child's result.
    const paneldb_test::ChildRun child = paneldb_test::run_child(paneldb_test::Stdin::Closed, "", [&] {
        unsetenv("HALVO_INSTALLER_DEBUG");
        Calls calls;
        EntitiesRestorer restorer;
        // Slots are bound before run(), and the incomplete ones are read after it, when the stages
        // have marked them.
        bind(restorer, calls);
        restorer.run();
        std::string text;
        // Builds the numbers in rising order with a blank between them, so slots 0 and 1 give "0
        // 1" and a run without failures gives an empty text.
        for (int slot = 0; slot < halvo::mail::restore::SlotCount; ++slot)
            if (restorer.incompleteSlots().test(slot))
                text += (text.empty() ? "" : " ") + std::to_string(slot);
        return text;
    });
    return child.result;
}

TEST_F(PanelDbTest, FailedStagesAndQueriesMarkTheirSlotsIncomplete)
{
    // Makes a handler that takes arguments of whatever number and type, so that one helper fits
    // slots of different signatures. It keeps the pointer, not a copy, which is enough for the
    // literals passed here.
    const auto refuse = [](const char* what) { return [what](auto&&...) { throw std::runtime_error(what); }; };
    // A handler that fails for a mailname marks its own slot alone, but an unreadable mail table
    // also marks the slots fed by its rows: 3 4 5 6 14 15. A failing domain handler marks as much
    // as an unreadable domains table, because nothing below that domain is restored. Slots 7 and
    // 8, the whitelist and the blacklist, do not depend on domains and are marked only by their
    // own failures.
    const struct {
        const char* label;
        const char* table;  // renamed away for the run, or null
        std::function<void(EntitiesRestorer&, Calls&)> bind;
        const char* expected;
    } cases[] = {
        {"nothing fails", nullptr, bindEntitySlots, ""},
        {"a mailname slot fails", nullptr,
         [&](EntitiesRestorer& r, Calls& c) {
             bindEntitySlots(r, c);
             r.onMailname = refuse("mailname");
         },
         "3"},
        {"a domain slot fails: the whole domain cycle", nullptr,
         [&](EntitiesRestorer& r, Calls& c) {
             bindEntitySlots(r, c);
             r.onDomain = refuse("domain");
         },
         "0 1 2 3 4 5 6 14 15"},
        {"mail aliases unreadable", "mail_aliases", bindEntitySlots, "4"},
        {"domain aliases unreadable", "domain_aliases", bindEntitySlots, "1"},
        {"mailnames unreadable", "mail", bindEntitySlots, "3 4 5 6 14 15"},
        {"domains unreadable", "domains", bindEntitySlots, "0 1 2 3 4 5 6 14 15"},
        {"blacklist unreadable", "badmailfrom", bindEntitySlots, "8"},
        {"a whitelist slot fails", nullptr,
         [&](EntitiesRestorer& r, Calls& c) {
             bindEntitySlots(r, c);
             r.onWhitelistNetwork = refuse("network");
         },
         "7"},
    };
    // Seeded once for all cases: they swap handlers or move a table away for one pass, but do not
    // change rows.
    seedOneDomain();
    // seedOneDomain stores no blacklisted sender, so this gives the blacklist slot a row to work
    // on.
    sql("INSERT INTO badmailfrom (domain) VALUES ('spam.example')");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Lives for one pass, so a table moved away is back before the next case runs. It stays
        // empty for the cases that name no table.
        std::unique_ptr<TableAway> away;
        if (c.table != nullptr)
            away.reset(new TableAway(c.table));
        EXPECT_EQ(incompleteAfterRun(c.bind), c.expected);
    }
}

// The per-domain and per-mailname answers come from one read of each table;
// where that read cannot tell the first row (service rows of one domain that
// differ) the domain's own statement answers, and the server's comparisons
// (case and trailing blanks of parameter names) hold as in that statement.
TEST_F(PanelDbTest, WholeTableReadsAnswerAsTheStatementsPerRow)
{
    sql(R"(INSERT INTO domains (id, name, status) VALUES
           (1, 'two.example', '0'), (2, 'first-off.example', '0'), (3, 'dup.example', '0'))");
    // Domains 1 and 2 each have two services whose status differs, in opposite ways, and in both
    // the row with the lower id decides: domain 1 is on and domain 2 is off. Domain 3 has a single
    // row and serves as the plain case.
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES
           (1, 1, 'mail', '0', 20), (2, 1, 'web', '1', NULL),
           (3, 2, 'mail', '1', 21), (4, 2, 'web', '0', NULL), (5, 3, 'mail', '0', 22))");
    // 'BOUNCE_MESS ' with capitals and a trailing blank has to be found as bounce_mess, as the
    // server's comparison would find it. Id 22 has its catch address twice with the same text, so
    // the first row is known whatever the order.
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES
           (20, 'nonexist_mail', 'bounce'), (20, 'BOUNCE_MESS ', 'Go away'),
           (21, 'nonexist_mail', 'catch'), (21, 'catch_addr', 'x@first-off.example'),
           (22, 'nonexist_mail', 'catch'), (22, 'catch_addr', 'a@dup.example'), (22, 'catch_addr', 'a@dup.example'))");
    // The first alias is expected in lower case; the second has mail false and is left out.
    sql(R"(INSERT INTO domain_aliases (name, dom_id, status, mail) VALUES
           ('Two-Alias.example', 1, '0', 'true'), ('no-mail.example', 1, '0', 'false'))");
    // The same name in two domains, once with a capital: the aliases below have to follow the id
    // of the mailname and not its text.
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'Info', 1), (2, 'info', 3))");
    sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'Zeta'), (1, 'alpha'), (2, 'other'))");
    // Listed by kind for reading; the order does not matter, because the list is sorted before it
    // is compared.
    const Calls all = {
                             "domain two.example 0",
                             "domain first-off.example 1",
                             "domain dup.example 0",
                             "catchall two.example 1 [Go away]",
                             "catchall first-off.example 0 []",
                             "catchall dup.example 2 [a@dup.example]",
                             "alias two.example two-alias.example 0",
                             "mailname info@two.example",
                             "mailname info@dup.example",
                             "mailbox info@two.example 0",
                             "mailbox info@dup.example 0",
                             "quota info@two.example -1",
                             "quota info@dup.example -1",
                             "mailalias info@two.example alpha",
                             "mailalias info@two.example zeta",
                             "mailalias info@dup.example other",
                         };
    // With the slots of a mailname's mailbox, quota, redirect and group
    // unbound (as mxrebuild leaves them) the mailnames come from a read of
    // fewer columns, and answer alike.
    const auto namesOnly = [](EntitiesRestorer& r, Calls& calls) {
        // Clears the slots after binding them, so that those that need the wider set of mail
        // columns are empty when the run chooses what to read.
        bindEntitySlots(r, calls);
        r.onMailbox.clear();
        r.onMailboxQuota.clear();
        r.onMailForwarding.clear();
        r.onMailGroupMember.clear();
    };
    // Derived from the full list, so the two cases cannot drift apart. Dropping the mailbox and
    // quota lines is enough, as the seed has no redirect and no group and so gives no forward or
    // member line.
    Calls names;
    for (const std::string& call : all)
        if (call.compare(0, 8, "mailbox ") != 0 && call.compare(0, 6, "quota ") != 0)
            names.push_back(call);
    // The expected lists are held by reference and have to outlive the loop.
    const struct {
        const char* name;
        std::function<void(EntitiesRestorer&, Calls&)> bind;
        const Calls& expected;
    } cases[] = {{"every entity slot", bindEntitySlots, all}, {"names only", namesOnly, names}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RestoreRun run = runRestorer(nullptr, c.bind);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.calls, sortedLines(c.expected));
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace

// The mail status of a domain is its first service row's: read from the
// whole-table read also when its services differ, with no statement per
// domain.
TEST_F(PanelDbTest, DomainsWhoseServicesDifferCostNoStatementEach)
{
    // Holds the number of statements of the small panel and then of the larger one.
    std::vector<std::uint64_t> statements;
    // Two sizes are enough to tell: one statement more for each domain would make the counts
    // differ by at least four. Both sizes contain odd and even domains, so both orders of the
    // statuses occur in each.
    for (int domains : {2, 6}) {
        SCOPED_TRACE(domains);
        paneldb_test::reset_tables();
        std::string expected;
        for (int d = 1; d <= domains; d++) {
            const std::string id = std::to_string(d);
            const std::string name = "d" + id + ".example";
            // Odd domains: the first service is off; even ones: it is on.
            const std::string first = d % 2 != 0 ? "'16'" : "'0'";
            // The later row always says the opposite of the first, so taking the wrong row shows
            // in the calls. '16' is another number than 0 and counts as off.
            const std::string later = d % 2 != 0 ? "'0'" : "'16'";
            sql("INSERT INTO domains (id, name, status) VALUES (" + id + ", '" + name + "', '0')");
            // The first service gets the domain's number as id and the mail service gets 100 more,
            // which fixes which row is first. The parameters hang on the mail row, so the status
            // and the catch-all text come from different rows.
            sql("INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (" + id + ", " + id +
                ", 'maillists', " + first + ", NULL), (" + std::to_string(100 + d) + ", " + id + ", 'mail', " +
                later + ", " + id + ")");
            sql("INSERT INTO Parameters (id, parameter, value) VALUES (" + id + ", 'nonexist_mail', 'catch'), (" +
                id + ", 'catch_addr', 'all@" + name + "')");
            expected += "catchall " + name + (d % 2 != 0 ? " 0 []" : " 2 [all@" + name + "]") + "\n";
        }
        // Read after the seeding, so that the inserts, which do grow with the number of domains,
        // are not counted.
        const std::uint64_t before = paneldb_test::statements_so_far();
        // The catch-all slot is the only one bound, so the calls hold one line for each domain and
        // nothing else.
        const RestoreRun run = runRestorer(nullptr, [](EntitiesRestorer& r, Calls& calls) {
            r.onDomainCatchall = [&calls](const std::string& d, halvo::mail::restore::DomainCatchallType t,
                                           const std::string& text) {
                calls.push_back("catchall " + d + " " + std::to_string(t) + " [" + text + "]");
            };
        });
        statements.push_back(paneldb_test::statements_so_far() - before);
        EXPECT_EQ(run.calls, expected);
        EXPECT_EQ(run.err, "");
    }
    // Compares the two counts with each other and not with a fixed number, so a change in the
    // statements that every run sends does not break the test.
    EXPECT_EQ(statements[0], statements[1]);
}

// plainNames(), asked where mxrebuild asks it (handing on a domain alias),
// on a panel of plain names and on the same panel with one name that is
// not plain, or with two domains of one name.
TEST_F(PanelDbTest, PlainNamesAreTheStoredBytesOfEveryNameAndOneDomainToEachName)
{
    // Names that still count as plain although they hold more than letters: the second mailname is
    // o'brien+x_1, with its quote doubled for SQL, and the mail aliases contain a dot. There is
    // one domain alias, so the handler below is called once and gives a single line.
    const auto seedPlain = [] {
        sql(R"(INSERT INTO domains (id, name, status) VALUES (1, 'example.com', '0'), (2, 'second.example', '0'))");
        sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES
               (1, 1, 'mail', '0', 20), (2, 2, 'mail', '0', 21))");
        sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES
               (20, 'nonexist_mail', 'reject'), (21, 'nonexist_mail', 'reject'))");
        sql(R"(INSERT INTO domain_aliases (id, name, dom_id, status, mail) VALUES (1, 'alias.example', 1, '0', 'true'))");
        sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1), (2, 'o''brien+x_1', 2))");
        sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES (1, 'contact.us'), (2, 'o.b'))");
    };
    // Restores the domains table's unique key when the case that dropped
    // it ends.
    struct UniqueNames {
        // The added domain has to be deleted first, because the unique key cannot be put back
        // while two rows share a name.
        ~UniqueNames()
        {
            sql("DELETE FROM domains WHERE id > 2");
            sql("ALTER TABLE domains ADD UNIQUE KEY (name)");
        }
    };
    // Each statement spoils one name in one of the four tables, so a table left out of the check
    // shows as a wrong "yes". The domain added by the last case has no service row, and its name
    // must count all the same.
    const struct {
        const char* name;
        const char* statement;
        bool plain;
        bool withoutUniqueNames = false;
    } cases[] = {
        {"every name plain", nullptr, true},
        {"a mailname beyond ASCII", "UPDATE mail SET mail_name = 'müller' WHERE id = 2", false},
        // Its lower case is the letter k: the stored bytes tell.
        {"a mailname of the Kelvin sign", "UPDATE mail SET mail_name = _utf8mb4 x'E284AA' WHERE id = 2", false},
        {"a mailname with a capital", "UPDATE mail SET mail_name = 'Info' WHERE id = 1", false},
        {"a mail alias with a blank", "UPDATE mail_aliases SET alias = 'o b' WHERE mn_id = 2", false},
        {"a mail alias ending in a line break", "UPDATE mail_aliases SET alias = 'o.b\n' WHERE mn_id = 2", false},
        {"an empty mail alias", "UPDATE mail_aliases SET alias = '' WHERE mn_id = 2", false},
        {"a domain alias beginning with #", "UPDATE domain_aliases SET name = '#alias.example'", false},
        {"a domain name with a capital", "UPDATE domains SET name = 'Second.example' WHERE id = 2", false},
        {"two domains of one name", "INSERT INTO domains (id, name, status) VALUES (3, 'example.com', '0')", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        paneldb_test::reset_tables();
        seedPlain();
        // Declared inside the loop, so the key is back when the pass ends, before the next one
        // seeds its domains.
        std::unique_ptr<UniqueNames> uniqueNames;
        if (c.withoutUniqueNames) {
            // The key goes before the guard is made: the guard's end adds the key again, which
            // would clash with one that is still there.
            sql("ALTER TABLE domains DROP INDEX name");
            uniqueNames.reset(new UniqueNames);
        }
        // Runs after the seed and after the key is gone, as the second row named example.com would
        // be refused with the key in place.
        if (c.statement != nullptr)
            sql(c.statement);
        const RestoreRun run = runRestorer(nullptr, [](EntitiesRestorer& r, Calls& calls) {
            // The question is put from inside the handler, while the run is under way. No mailname
            // or mail alias slot is bound, yet the answer has to take those names into account.
            r.onDomainAlias = [&r, &calls](const std::string&, const std::string&, bool) {
                calls.push_back(std::string("plain ") + (r.plainNames() ? "yes" : "no"));
            };
        });
        EXPECT_EQ(run.status, 0);
        // A run that calls the handler twice or not at all fails here too, as the whole text is
        // compared.
        EXPECT_EQ(run.calls, c.plain ? "plain yes\n" : "plain no\n");
        EXPECT_EQ(run.err, "");
    }
}
