// Changes in place of the panel's tables as the real smtpd meets them: two
// changes within one second, a client between them that makes smtpd open
// the table after the first, and the next client must meet the second.
// Postfix's daemons take a table for changed only when its database's
// modification second differs from the one they opened. The Postfix master
// runs in the sandbox's own network namespace; swaks asks its smtpd on
// loopback as a client from outside (XCLIENT ADDR=192.0.2.10).

#include <time.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/MailTables.h"
#include "mail/SmtpAccessPolicy.h"
#include "postfix/Postconf.h"
#include "postfix/Postmap.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/SmtpProbe.h"

namespace {

using namespace halvo::mail;
using namespace halvo::mail::postfix;
using smtp_probe::awaitNextSecond;
using smtp_probe::rcptReply;

const std::string kAccepted = smtp_probe::kAccepted;
std::string unknown(const std::string& address)
{
    return "<** 550 5.1.1 <" + address + ">: Recipient address rejected: User unknown in virtual mailbox table";
}

// Asks until the reply is the expected one or the bound has passed; the
// last reply.
std::string within(double seconds, const std::function<std::string()>& ask, const std::string& expected)
{
    const double end = smtp_probe::now() + seconds;
    std::string reply = ask();
    while (reply != expected && smtp_probe::now() < end) {
        ::usleep(100000);
        reply = ask();
    }
    return reply;
}

// Postfix for the panel's tables, the blacklist checking senders and the
// POP-lock map among mynetworks, as the panel's settings make them;
// example.com is a mail domain with the mailbox info.
class PostfixMeetsChangesInPlace : public postmap_test::MapDirTest {
protected:
    void SetUp() override
    {
        MapDirTest::SetUp();
        createTableIfMissing(kBlacklistsTable);
        createTableIfMissing(kPopLockMap);
        const std::string& mainCf = mainCfPath();
        postconfSet(mainCf, "smtpd_sender_restrictions", std::string("check_sender_access ") + kBlacklistsTable);
        postconfSet(mainCf, "mynetworks", std::string("127.0.0.0/8, ") + kPopLockMap);
        smtp_probe::startPostfixForPanelTables();
        // trivial-rewrite learns of the new domain by a reload.
        postmapAddRecord(kVirtualDomainsTable, "example.com", "example.com/");
        ASSERT_EQ(halvo::testing::runProgram("/usr/sbin/postfix", {"reload"}).status, 0);
        ASSERT_EQ(within(20, [] { return rcptReply("info@example.com"); }, kAccepted), kAccepted);
    }

    void TearDown() override { smtp_probe::stopPostfix(); }
};

TEST_F(PostfixMeetsChangesInPlace, TheNextClientMeetsTheSecondOfTwoChangesInOneSecond)
{
    const struct {
        const char* table;
        std::string key;
        std::string value;
        std::function<std::string()> ask;
        std::string withRecord;
        std::string withoutRecord;
    } cases[] = {
        {kBlacklistsTable, "bad.test", "REJECT", [] { return rcptReply("info@example.com", "x@bad.test"); },
         "<** 554 5.7.1 <x@bad.test>: Sender address rejected: Access denied", kAccepted},
        {kVmailboxTable, "new@example.com", "example.com/new/Maildir/", [] { return rcptReply("new@example.com"); },
         kAccepted, unknown("new@example.com")},
        {kVirtualTable, "alias@example.com", "info@example.com", [] { return rcptReply("alias@example.com"); },
         kAccepted, unknown("alias@example.com")},
        {kPopLockMap, "192.0.2.10", "1", [] { return rcptReply("someone@elsewhere.example"); }, kAccepted,
         "<** 454 4.7.1 <someone@elsewhere.example>: Relay access denied"},
    };
    for (const auto& c : cases) {
        const auto add = [&c] { postmapAddRecord(c.table, c.key, c.value); };
        const std::vector<std::string> keys = {c.key};
        // The removal of one key and that of a batch of keys run postmap
        // alike; both are changes in place.
        const auto removeOne = [&c] { postmapDeleteKey(c.table, c.key); };
        const auto removeBatch = [&c, &keys] { postmapDeleteKeys(c.table, keys.begin(), keys.end()); };
        const struct {
            const char* what;
            std::function<void()> first, second;
            const std::string& between;
            const std::string& after;
        } orders[] = {
            {"added, then removed", add, removeOne, c.withRecord, c.withoutRecord},
            {"added, then removed in a batch", add, removeBatch, c.withRecord, c.withoutRecord},
            {"removed, then added", removeOne, add, c.withoutRecord, c.withRecord},
        };
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(c.table) + ": " + order.what);
            // The state before the first change, as smtpd meets it.
            order.second();
            awaitNextSecond();
            ASSERT_EQ(within(8, c.ask, order.after), order.after);
            // Both changes and the client between them within one second,
            // as they come from a panel: a run that crossed a second (a
            // loaded machine) is made again, and every run's clients are
            // checked.
            bool oneSecond = false;
            for (int attempt = 0; attempt < 10 && !oneSecond; ++attempt) {
                awaitNextSecond();
                const time_t start = ::time(nullptr);
                order.first();
                const std::string between = c.ask();
                order.second();
                oneSecond = ::time(nullptr) == start;
                EXPECT_EQ(between, order.between);
                EXPECT_EQ(c.ask(), order.after);
            }
            if (!oneSecond)
                std::cerr << "note: no run of " << c.table << " (" << order.what << ") fit in one second\n";
        }
    }
}

}  // namespace
