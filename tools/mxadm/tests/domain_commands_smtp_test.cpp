// A domain added through mxadm as the real Postfix sees it: the Postfix
// master runs in the sandbox's own network namespace with the panel's tables,
// and swaks asks its smtpd on loopback, as a client from outside
// (XCLIENT ADDR=192.0.2.10, so mynetworks does not let everything through),
// whether it takes a recipient. Every wait is for an answer, with a bound.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/proc_scan.h"
#include "mail/authdb/auth_db.h"
#include "mail/handlersdb/handlers_db.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SmtpProbe.h"

namespace {

using halvo::testing::ProgramRun;
using halvo::testing::runProgram;
using smtp_probe::awaitNextSecond;
using smtp_probe::kTrivialRewrite;
using smtp_probe::rcptReply;
using smtp_probe::relayDenied;
using smtp_probe::replyWithin;
using smtp_probe::transcript;

const std::string kAccepted = smtp_probe::kAccepted;

const char kDomainData[] = "domain: example.com;\nmailbox_list: info;\n";

// mxadm as the panel runs it, the domain's data on stdin.
ProgramRun mxadm(const std::vector<std::string>& arguments, const std::string& data = kDomainData)
{
    std::vector<std::string> words = {"--use-stdin-instead-db"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(HALVO_MXADM, words, data);
}

// The domain commands need passwd.db and handlers.db for the domain's rows;
// handlers.db is made anew for each test.
void createAuthAndHandlersDatabases()
{
    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    ASSERT_EQ(auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL), 0);
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(std::string(HANDLERS_DB_DEFAULT_PATH) + suffix);
    ASSERT_EQ(handlers_db_create(), 0);
}

// example.com with the alias example.net (which rejects unknown names of
// its own) and the catch-all info@example.com, the domain's data on stdin.
void addDomainWithAliasAndCatchAll(const std::string& data)
{
    ASSERT_EQ(transcript(mxadm({"--add-domain", "--domain-name=example.com"}, data)), transcript({0, "", ""}));
    ASSERT_EQ(transcript(mxadm({"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=example.net",
                                "--set-reject"},
                               data)),
              transcript({0, "", ""}));
    ASSERT_EQ(transcript(mxadm({"--set-catchall", "--domain-name=example.com", "--email=info@example.com"}, data)),
              transcript({0, "", ""}));
}

// Postfix as mxinit sets it up for the panel's tables (daemons outside a
// chroot, loopback only), the tables empty but for the mailbox of
// info@example.com, and the master running.
class PostfixServesDomains : public postmap_test::MapDirTest {
protected:
    void SetUp() override
    {
        MapDirTest::SetUp();
        smtp_probe::startPostfixForPanelTables();
    }

    void TearDown() override { smtp_probe::stopPostfix(); }
};

TEST_F(PostfixServesDomains, AddedDomainIsServedAtOnceAndItsPolicyHolds)
{
    // Not ours yet: Debian's relay restrictions defer it.
    ASSERT_EQ(rcptReply("info@example.com"), "<** 454 4.7.1 <info@example.com>: Relay access denied");
    const pid_t rewrite = proc_find_by_name(kTrivialRewrite);
    ASSERT_GT(rewrite, 0) << "trivial-rewrite answered the first dialogue";

    // Left alone, trivial-rewrite keeps the old answer for tens of seconds;
    // interrupted, its successor has the new table within about a second.
    awaitNextSecond();
    EXPECT_EQ(transcript(mxadm({"--add-domain", "--domain-name=example.com"})), transcript({0, "", ""}));
    EXPECT_EQ(replyWithin(8, "info@example.com", kAccepted), kAccepted);
    EXPECT_NE(proc_find_by_name(kTrivialRewrite), rewrite);

    const std::string unknown =
        "<** 550 5.1.1 <nobody@example.com>: Recipient address rejected: User unknown in virtual mailbox table";
    const struct {
        std::vector<std::string> command;  // none: the policy of a new domain
        std::string reply;
    } policies[] = {
        {{}, unknown},
        {{"--set-catchall", "--domain-name=example.com", "--email=info@example.com"}, kAccepted},
        {{"--set-reject", "--domain-name=example.com"}, unknown},
        {{"--set-bounce", "--domain-name=example.com", "--phrase=No such user"}, kAccepted},
        {{"--unset-reject", "--domain-name=example.com"}, unknown},
    };
    for (const auto& policy : policies) {
        SCOPED_TRACE(policy.command.empty() ? "new domain" : policy.command[0]);
        awaitNextSecond();
        if (!policy.command.empty()) {
            EXPECT_EQ(transcript(mxadm(policy.command)), transcript({0, "", ""}));
        }
        EXPECT_EQ(replyWithin(8, "nobody@example.com", policy.reply), policy.reply);
        EXPECT_EQ(rcptReply("info@example.com"), kAccepted);
    }
}

TEST_F(PostfixServesDomains, AliasesOfATurnedOffDomainAnswerAsItDoesUntilItIsTurnedOn)
{
    // The alias commands copy the domain's passwd.db rows and mail handlers.
    createAuthAndHandlersDatabases();
    const std::string data = std::string(kDomainData) + "dom_aliases: example.net;\n";
    const std::string unknown = "nobody@example.net";
    awaitNextSecond();
    ASSERT_NO_FATAL_FAILURE(addDomainWithAliasAndCatchAll(data));
    ASSERT_EQ(replyWithin(8, "info@example.net", kAccepted), kAccepted);
    ASSERT_EQ(replyWithin(8, unknown, kAccepted), kAccepted) << "the catch-all covers the alias";

    // Turned off, the domain and its alias are refused alike, the alias's
    // known and unknown names too, and so is an alias added meanwhile;
    // turned on, all are served again with the aliases' records and the
    // catch-all.
    const std::string bothAliases = std::string(kDomainData) + "dom_aliases: example.net example.org;\n";
    const struct {
        std::vector<std::string> command;
        std::string data;
        std::vector<std::pair<std::string, std::string>> replies;  // recipient, reply
    } switches[] = {
        {{"--turn-off-domain", "--domain-name=example.com"},
         data,
         {{"info@example.com", relayDenied("info@example.com")},
          {"info@example.net", relayDenied("info@example.net")},
          {unknown, relayDenied(unknown)}}},
        {{"--add-domain-alias", "--domain-name=example.com", "--domain-alias-name=example.org", "--set-reject"},
         data,
         {{"info@example.org", relayDenied("info@example.org")},
          {"info@example.net", relayDenied("info@example.net")}}},
        {{"--turn-on-domain", "--domain-name=example.com"},
         bothAliases,
         {{"info@example.com", kAccepted},
          {"info@example.net", kAccepted},
          {unknown, kAccepted},
          {"info@example.org", kAccepted}}},
    };
    for (const auto& turn : switches) {
        SCOPED_TRACE(turn.command[0]);
        awaitNextSecond();
        EXPECT_EQ(transcript(mxadm(turn.command, turn.data)), transcript({0, "", ""}));
        for (const auto& reply : turn.replies)
            EXPECT_EQ(replyWithin(8, reply.first, reply.second), reply.second) << reply.first;
    }
}

// Removed, the domain is no longer served from the first client on: its
// names are refused as relaying, not answered as unknown users.
TEST_F(PostfixServesDomains, ARemovedDomainIsRefusedAtTheFirstClient)
{
    createAuthAndHandlersDatabases();
    const std::string unknown =
        "<** 550 5.1.1 <nobody@example.com>: Recipient address rejected: User unknown in virtual mailbox table";
    awaitNextSecond();
    ASSERT_EQ(transcript(mxadm({"--add-domain", "--domain-name=example.com"})), transcript({0, "", ""}));
    ASSERT_EQ(replyWithin(8, "info@example.com", kAccepted), kAccepted);
    ASSERT_EQ(rcptReply("nobody@example.com"), unknown);

    awaitNextSecond();
    EXPECT_EQ(transcript(mxadm({"--remove-domain", "--domain-name=example.com"})), transcript({0, "", ""}));
    EXPECT_EQ(rcptReply("nobody@example.com"), relayDenied("nobody@example.com"));
    EXPECT_EQ(rcptReply("info@example.com"), relayDenied("info@example.com"));
}

// An alias the panel keeps without mail has no records, and a turn-on
// gives it none: with a catch-all on the domain, its names stay refused
// after a turn-on of the domain that is on already, and after a turn-off
// and a turn-on, while the alias with mail is served again.
TEST_F(PostfixServesDomains, ATurnOnServesNoAliasThePanelKeepsWithoutMail)
{
    createAuthAndHandlersDatabases();
    const std::string data = std::string(kDomainData) + "dom_aliases: example.net nomail.example;\n";
    const std::string served = "anyone@example.net";
    const std::string withoutMail = "anyone@nomail.example";
    awaitNextSecond();
    ASSERT_NO_FATAL_FAILURE(addDomainWithAliasAndCatchAll(data));
    ASSERT_EQ(replyWithin(8, served, kAccepted), kAccepted);
    ASSERT_EQ(rcptReply(withoutMail), relayDenied(withoutMail));

    const struct {
        const char* command;
        std::string servedReply;
    } turns[] = {
        {"--turn-on-domain", kAccepted},
        {"--turn-off-domain", relayDenied(served)},
        {"--turn-on-domain", kAccepted},
    };
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.command);
        awaitNextSecond();
        EXPECT_EQ(transcript(mxadm({turn.command, "--domain-name=example.com"}, data)), transcript({0, "", ""}));
        EXPECT_EQ(replyWithin(8, served, turn.servedReply), turn.servedReply);
        EXPECT_EQ(rcptReply(withoutMail), relayDenied(withoutMail));
    }
}

}  // namespace
