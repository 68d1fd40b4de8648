#ifndef HALVO_TESTS_SUPPORT_SMTPPROBE_H
#define HALVO_TESTS_SUPPORT_SMTPPROBE_H

// The real Postfix master in the sandbox's own network namespace, set up as
// mxinit sets it up for the panel's tables (daemons outside a chroot,
// loopback only), and swaks asking its smtpd on loopback, as a client from
// outside (XCLIENT ADDR=192.0.2.10, so mynetworks does not let everything
// through), whether it takes a recipient. Every wait is for an answer, with
// a bound. Inside a --net sandbox only.

#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mail/MailTables.h"
#include "postfix/Postconf.h"
#include "postfix/RecordCache.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"

namespace smtp_probe {

const char kTrivialRewrite[] = "/usr/lib/postfix/sbin/trivial-rewrite";
const char kAccepted[] = "<-  250 2.1.5 Ok";

inline double now()
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return clock.tv_sec + clock.tv_nsec / 1e9;
}

// The client address of a dialogue unless one is given: outside every
// network the tests list in mynetworks.
const char kOutsideClient[] = "192.0.2.10";

// smtpd's reply to RCPT TO:<recipient>, as swaks shows it; empty when no
// dialogue got that far. The client is given as XCLIENT takes it
// ("IPV6:2001:db8::1" for an IPv6 address).
inline std::string rcptReply(const std::string& recipient, const std::string& sender = "sender@client.example",
                             const std::string& client = kOutsideClient)
{
    const halvo::testing::ProgramRun run = halvo::testing::runProgram(
        "/usr/bin/swaks", {"--server", "127.0.0.1", "--from", sender, "--to", recipient,
                           "--quit-after", "RCPT", "--xclient-addr", client});
    const std::vector<std::string> lines = postmap_test::lines(run.out + run.err);
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == " -> RCPT TO:<" + recipient + ">")
            return lines[i + 1];
    return std::string();
}

// Asks until the reply is the expected one or the bound has passed; the
// last reply.
inline std::string replyWithin(double seconds, const std::string& recipient, const std::string& expected,
                               const std::string& client = kOutsideClient)
{
    const double end = now() + seconds;
    std::string reply = rcptReply(recipient, "sender@client.example", client);
    while (reply != expected && now() < end) {
        ::usleep(100000);
        reply = rcptReply(recipient, "sender@client.example", client);
    }
    return reply;
}

// The reply of Postfix's relay restrictions to a recipient it does not
// serve, for a client outside mynetworks.
inline std::string relayDenied(const std::string& recipient)
{
    return "<** 454 4.7.1 <" + recipient + ">: Relay access denied";
}

// Postfix daemons notice a changed table by its modification time, in whole
// seconds: a change made in the second in which the table was last changed
// and a daemon opened it goes unseen by that daemon. So every change waits
// for a later second than the dialogue before it.
inline void awaitNextSecond()
{
    const time_t start = ::time(nullptr);
    while (::time(nullptr) == start)
        ::usleep(10000);
}

inline std::string transcript(const halvo::testing::ProgramRun& run)
{
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

// The panel's four tables, empty but for the mailbox of info@example.com,
// Postfix configured for them (with the inet_protocols given) and its
// master started; returns once smtpd answers a first dialogue (or the bound
// has passed).
inline void startPostfixForPanelTables(const std::string& protocols = "ipv4")
{
    using halvo::testing::runProgram;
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
        {"inet_protocols", protocols},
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

inline void stopPostfix()
{
    halvo::testing::runProgram("/usr/sbin/postfix", {"stop"});
}

}  // namespace smtp_probe

#endif
