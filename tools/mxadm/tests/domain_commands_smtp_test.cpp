// A domain added through mxadm as the real Postfix sees it: the Postfix
// master runs in the sandbox's own network namespace with the panel's tables,
// and swaks asks its smtpd on loopback, as a client from outside
// (XCLIENT ADDR=192.0.2.10, so mynetworks does not let everything through),
// whether it takes a recipient. Every wait is for an answer, with a bound.
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/proc_scan.h"
#include "mail/MailTables.h"
#include "postfix/Postconf.h"
#include "postfix/RecordCache.h"
#include "postfix/tests/postmap_test_support.h"
#include "tools/mxadm/options/tests/ProgramRun.h"

namespace {

using halvo::testing::ProgramRun;
using halvo::testing::runProgram;

const char kTrivialRewrite[] = "/usr/lib/postfix/sbin/trivial-rewrite";
const std::string kAccepted = "<-  250 2.1.5 Ok";

double now()
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return clock.tv_sec + clock.tv_nsec / 1e9;
}

// smtpd's reply to RCPT TO:<recipient>, as swaks shows it; empty when no
// dialogue got that far.
std::string rcptReply(const std::string& recipient)
{
    const ProgramRun run =
        runProgram("/usr/bin/swaks", {"--server", "127.0.0.1", "--from", "sender@client.example", "--to", recipient,
                                      "--quit-after", "RCPT", "--xclient-addr", "192.0.2.10"});
    const std::vector<std::string> lines = postmap_test::lines(run.out + run.err);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == " -> RCPT TO:<" + recipient + ">")
            return lines[i + 1];
    return std::string();
}

// Asks until the reply is the expected one or the bound has passed; the
// last reply.
std::string replyWithin(double seconds, const std::string& recipient, const std::string& expected)
{
    const double end = now() + seconds;
    std::string reply = rcptReply(recipient);
    while (reply != expected && now() < end) {
        ::usleep(100000);
        reply = rcptReply(recipient);
    }
    return reply;
}

// Postfix daemons notice a changed table by its modification time, in whole
// seconds: a change made in the second in which the table was last changed
// and a daemon opened it goes unseen by that daemon. So every change waits
// for a later second than the dialogue before it.
void awaitNextSecond()
{
    const time_t start = ::time(nullptr);
    while (::time(nullptr) == start)
        ::usleep(10000);
}

std::string transcript(const ProgramRun& run)
{
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

// mxadm as the panel runs it, the domain's data on stdin.
ProgramRun mxadm(const std::vector<std::string>& arguments)
{
    std::vector<std::string> words = {"--use-stdin-instead-db"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(HALVO_MXADM, words, "domain: example.com;\nmailbox_list: info;\n");
}

// Postfix as mxinit sets it up for the panel's tables (daemons outside a
// chroot, loopback only), the tables empty but for the mailbox of
// info@example.com, and the master running.
class PostfixServesDomains : public postmap_test::MapDirTest {
protected:
    void SetUp() override
    {
        MapDirTest::SetUp();
        for (const char* table : {halvo::mail::kVirtualDomainsTable, halvo::mail::kVirtualTable,
                                  halvo::mail::kVmailboxTable, halvo::mail::kAliasesTable}) {
            halvo::mail::postfix::RecordCache empty = {false, true};
            const std::vector<halvo::mail::postfix::RecordCache::Record> none;
            empty.addRecordsFromVector(table, none.begin(), none.end());
        }
        halvo::mail::postfix::RecordCache mailbox = {true, true};
        const std::vector<halvo::mail::postfix::RecordCache::Record> info = {
            {"info@example.com", "example.com/info/Maildir/"}};
        mailbox.addRecordsFromVector(halvo::mail::kVmailboxTable, info.begin(), info.end());

        const std::string& mainCf = halvo::mail::postfix::mainCfPath();
        const std::vector<std::pair<std::string, std::string>> parameters = {
            {"virtual_mailbox_domains", halvo::mail::kVirtualDomainsTable},
            {"virtual_alias_maps", halvo::mail::kVirtualTable},
            {"virtual_mailbox_maps", halvo::mail::kVmailboxTable},
            {"virtual_mailbox_base", "/var/qmail/mailnames"},
            {"mydestination", "localhost, localhost.localdomain"},
            {"inet_interfaces", "loopback-only"},
            {"inet_protocols", "ipv4"},
            {"smtpd_authorized_xclient_hosts", "127.0.0.1"},
        };
        for (const auto& parameter : parameters)
            halvo::mail::postfix::postconfSet(mainCf, parameter.first, parameter.second);
        ASSERT_EQ(transcript(runProgram("/usr/sbin/postconf", {"-F", "*/*/chroot = n"})), transcript({0, "", ""}));
        ASSERT_EQ(runProgram("/usr/sbin/postfix", {"check"}).status, 0);
        ASSERT_EQ(runProgram("/usr/sbin/postfix", {"start"}).status, 0);
        const double end = now() + 20;
        while (rcptReply("info@example.com").empty() && now() < end)
            ::usleep(100000);
    }

    void TearDown() override { runProgram("/usr/sbin/postfix", {"stop"}); }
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

}  // namespace
