// A domain added through mxadm as the real Postfix sees it: the Postfix
// master runs in the sandbox's own network namespace with the panel's tables,
// and swaks asks its smtpd on loopback, as a client from outside
// (XCLIENT ADDR=192.0.2.10, so mynetworks does not let everything through),
// whether it takes a recipient. Every wait is for an answer, with a bound.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/proc_scan.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SmtpProbe.h"

namespace {

using halvo::testing::ProgramRun;
using halvo::testing::runProgram;
using smtp_probe::awaitNextSecond;
using smtp_probe::kTrivialRewrite;
using smtp_probe::rcptReply;
using smtp_probe::replyWithin;
using smtp_probe::transcript;

const std::string kAccepted = smtp_probe::kAccepted;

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

}  // namespace
