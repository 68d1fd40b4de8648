// What the real smtpd answers after mxrebuild and after the whitelist
// commands: the Postfix master runs in the sandbox's own network namespace
// on the panel's tables, the panel in the MariaDB fixture, and swaks asks
// on loopback as a client from outside mynetworks (XCLIENT) or from inside
// a whitelisted network.

#include <cstdint>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/syslib/proc_scan.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SmtpProbe.h"
#include "tests/support/panel_db_support.h"
#include "tests/support/postconf_test_support.h"
#include "tools/mxrebuild/tests/restore_sandbox.h"

namespace {

using halvo::testing::ProgramRun;
using halvo::testing::runProgram;
using paneldb_test::sql;
using restore_test::setMainCf;
using smtp_probe::awaitNextSecond;
using smtp_probe::kAccepted;
using smtp_probe::kTrivialRewrite;
using smtp_probe::rcptReply;
using smtp_probe::relayDenied;
using smtp_probe::replyWithin;
using smtp_probe::transcript;

const char kRelayed[] = "someone@elsewhere.example";

ProgramRun mxrebuild()
{
    ::unsetenv("HALVO_INSTALLER_DEBUG");
    const ProgramRun run = runProgram(HALVO_MXREBUILD, {});
    postconf_test::backdateMainCf();
    return run;
}

std::string mynetworks()
{
    return runProgram("/usr/sbin/postconf", {"-h", "mynetworks"}).out;
}

// A panel with the domain example.com and its mailbox info, which the
// Postfix of the fixture does not serve yet.
void seedDomain()
{
    sql("INSERT INTO domains (id, name, status) VALUES (1, 'example.com', '0')");
    sql("INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES (1, 1, 'mail', '0', 20)");
    sql("INSERT INTO Parameters (id, parameter, value) VALUES (20, 'nonexist_mail', 'reject')");
    sql("INSERT INTO mail (id, mail_name, dom_id) VALUES (1, 'info', 1)");
}

// The restore's sandbox, relaying decided by mynetworks and Postfix's
// default relay restrictions alone, and the master running.
class RestoreSmtpdTest : public restore_test::RestoreSandboxTest {
protected:
    void SetUp() override
    {
        RestoreSandboxTest::SetUp();
        setMainCf("smtpd_recipient_restrictions=permit_mynetworks, reject_unauth_destination");
        setMainCf("smtpd_client_restrictions=");
        restore_test::makeCourierFiles();
        // The client check of the relay restrictions that the restore writes.
        postmap_test::writeFile(restore_test::kMapDir + "no_relay.re", "/^/ PREPEND X-No-Relay: not in my network\n");
        // IPv6 too, for the clients of an IPv6 network.
        smtp_probe::startPostfixForPanelTables("all");
    }

    void TearDown() override
    {
        smtp_probe::stopPostfix();
        RestoreSandboxTest::TearDown();
    }
};

// Not served before, the restored domain is served at the first client
// after the restore: trivial-rewrite, which had answered for the old
// tables, is made to start afresh.
TEST_F(RestoreSmtpdTest, ARestoredDomainIsServedAtTheFirstClient)
{
    seedDomain();
    ASSERT_EQ(relayDenied("info@example.com"), rcptReply("info@example.com"));
    ASSERT_GT(proc_find_by_name(kTrivialRewrite), 0) << "trivial-rewrite answered the first dialogue";
    awaitNextSecond();
    EXPECT_EQ(transcript({0, "", ""}), transcript(mxrebuild()));
    EXPECT_EQ(kAccepted, rcptReply("info@example.com"));
    EXPECT_EQ(relayDenied(kRelayed), rcptReply(kRelayed));
}

// Whether something listens on the loopback port.
bool listening(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(socket, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return connected;
}

// A restore that writes master.cf (the submission service switched on)
// reloads a running Postfix, whose master then listens on the submission
// port, and leaves a stopped one alone: Debian's script would fail on it,
// with a fatal error that Postfix's logger waits a second after.
TEST_F(RestoreSmtpdTest, ARestoreReloadsOnlyARunningPostfix)
{
    seedDomain();
    sql("INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES"
        " (1, 'mailServer', 'message_submission', 'true')");
    const std::string original = postmap_test::readFile(restore_test::kMasterCf);
    ASSERT_FALSE(listening(587));
    const struct {
        const char* what;
        bool running;
    } cases[] = {
        {"running", true},
        {"stopped", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        postmap_test::writeFile(restore_test::kMasterCf, original);
        if (!c.running)
            smtp_probe::stopPostfix();
        EXPECT_EQ(transcript({0, "", ""}), transcript(mxrebuild()));
        EXPECT_NE(std::string::npos, postmap_test::readFile(restore_test::kMasterCf).find("\nsubmission "));
        // The reloaded master opens the port on its own time.
        bool listens = listening(587);
        for (int attempt = 0; c.running && !listens && attempt < 1000; ++attempt) {
            ::usleep(10000);
            listens = listening(587);
        }
        EXPECT_EQ(c.running, listens);
    }
}

// One network of the whitelist as the panel gives it, with host bits, and
// a client inside it.
struct Network {
    const char* address;
    const char* netmask;
    const char* listed;  // in mynetworks
    const char* inside;  // as XCLIENT names it
};

const Network kNetworks[] = {
    {"10.1.2.3", "8", "10.0.0.0/8", "10.200.0.1"},
    {"198.51.100.9", "24", "198.51.100.0/24", "198.51.100.20"},
    {"192.0.2.5", "29", "192.0.2.0/29", "192.0.2.3"},
    {"127.0.0.1", "8", "127.0.0.0/8", "127.9.9.9"},
    {"2001:db8::1", "64", "[2001:db8::]/64", "IPV6:2001:db8::20"},
};

// What mynetworks holds once every network is written: 127.0.0.0/8 was
// there before, so the loopback network adds nothing.
std::string listedNetworks()
{
    std::string list = "127.0.0.0/8";
    for (const Network& network : kNetworks)
        if (std::string(network.listed) != "127.0.0.0/8")
            list += std::string(", ") + network.listed;
    return list + "\n";
}

// Every writer puts the networks into mynetworks as Postfix takes them: a
// client from outside is served for a local mailbox and refused for
// relaying, a client inside each network may relay. A network written with
// host bits would make smtpd answer every outside recipient with a
// temporary lookup failure.
TEST_F(RestoreSmtpdTest, WhitelistNetworksWithHostBitsKeepOutsideClientsServed)
{
    seedDomain();
    ASSERT_EQ(transcript({0, "", ""}), transcript(mxrebuild()));
    const struct {
        const char* writer;
        const char* tool;  // null: mxrebuild with whitelist rows
    } writers[] = {
        {"mxadm", HALVO_MXADM},
        {"mxadm-acl", HALVO_MXADM_ACL},
        {"mxrebuild", nullptr},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.writer);
        setMainCf("mynetworks=127.0.0.0/8");
        for (const Network& network : kNetworks) {
            if (writer.tool != nullptr) {
                EXPECT_EQ(transcript({0, "", ""}),
                          transcript(runProgram(writer.tool, {"--add-whitelist", std::string("--ip-address=") +
                                                                                      network.address,
                                                              std::string("--netmask=") + network.netmask})))
                    << network.address;
                postconf_test::backdateMainCf();
            } else {
                sql(std::string("INSERT INTO smtp_poplocks (ip_address, ip_mask) VALUES ('") + network.address +
                    "', '" + network.netmask + "')");
            }
        }
        if (writer.tool == nullptr)
            EXPECT_EQ(transcript({0, "", ""}), transcript(mxrebuild()));
        EXPECT_EQ(listedNetworks(), mynetworks());

        ASSERT_EQ(0, runProgram("/usr/sbin/postfix", {"reload"}).status);
        EXPECT_EQ(kAccepted, replyWithin(10, "info@example.com", kAccepted));
        for (const char* outside : {smtp_probe::kOutsideClient, "IPV6:2001:db8:1::10"}) {
            EXPECT_EQ(kAccepted, rcptReply("info@example.com", "sender@client.example", outside)) << outside;
            EXPECT_EQ(relayDenied(kRelayed), rcptReply(kRelayed, "sender@client.example", outside)) << outside;
        }
        for (const Network& network : kNetworks)
            EXPECT_EQ(kAccepted, rcptReply(kRelayed, "sender@client.example", network.inside)) << network.inside;
        sql("TRUNCATE TABLE smtp_poplocks");
    }
}

// A network goes by the address and netmask it was added with, and by its
// own address; one an earlier version wrote with host bits is put right by
// the next change, and by a restore without any whitelist row.
TEST_F(RestoreSmtpdTest, WhitelistNetworksAreRemovedByEitherAddressAndOldOnesPutRight)
{
    seedDomain();
    const struct {
        std::string what;
        std::string mynetworksBefore;
        std::vector<std::string> command;  // empty: mxrebuild
        std::string mynetworksAfter;
    } steps[] = {
        {"removed as added", "127.0.0.0/8, 10.0.0.0/8, [2001:db8::]/64",
         {HALVO_MXADM_ACL, "--remove-whitelist", "--ip-address=10.1.2.3", "--netmask=8"},
         "127.0.0.0/8, [2001:db8::]/64\n"},
        {"IPv6 removed as added", "127.0.0.0/8, [2001:db8::]/64",
         {HALVO_MXADM, "--remove-whitelist", "--ip-address=2001:db8::1", "--netmask=64"}, "127.0.0.0/8\n"},
        {"an old element removed by the network's address", "127.0.0.0/8, 198.51.100.9/24",
         {HALVO_MXADM_ACL, "--remove-whitelist", "--ip-address=198.51.100.0", "--netmask=24"}, "127.0.0.0/8\n"},
        {"an old loopback element put right by a removal", "127.0.0.1/8, 10.1.2.3/8",
         {HALVO_MXADM, "--remove-whitelist", "--ip-address=127.0.0.1", "--netmask=8"},
         "127.0.0.0/8, 10.0.0.0/8\n"},
        {"old elements put right by a restore", "127.0.0.1/8, 198.51.100.9/24, [2001:db8::1]/64", {},
         "127.0.0.0/8, 198.51.100.0/24, [2001:db8::]/64\n"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        setMainCf("mynetworks=" + step.mynetworksBefore);
        if (step.command.empty()) {
            EXPECT_EQ(transcript({0, "", ""}), transcript(mxrebuild()));
        } else {
            const std::vector<std::string> arguments(step.command.begin() + 1, step.command.end());
            EXPECT_EQ(transcript({0, "", ""}), transcript(runProgram(step.command.front(), arguments)));
        }
        postconf_test::backdateMainCf();
        EXPECT_EQ(step.mynetworksAfter, mynetworks());
    }
    // What the restore left is what Postfix takes.
    ASSERT_EQ(0, runProgram("/usr/sbin/postfix", {"reload"}).status);
    EXPECT_EQ(kAccepted, replyWithin(10, "info@example.com", kAccepted));
    EXPECT_EQ(kAccepted, rcptReply(kRelayed, "sender@client.example", "198.51.100.20"));
}

}  // namespace
