// The sender-dependent transport commands of the real mxadm and of the real
// mxadm-domain in the sandbox, one table of cases run over both programs:
// the per-address services in master.cf, the records of sdd_transport_maps
// as the real postmap dumps and looks them up, the Postfix restart that ends
// each command (logged by the wrapper of the init script and answered there,
// while a real master runs in a private network, which restartPostfix then
// finds), what the real postconf reads, and the refusals that change
// nothing. The two programs share the steps; they differ where mxadm-domain
// checks and folds the domain while the options are parsed (before the
// address check, and a word holding white space is an option error there),
// and in the namespace of their missing-option error.

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postfix/RecordCache.h"
#include "tools/common/sdd/SddTransportEntry.h"
#include "tests/support/SddSandbox.h"
#include "tests/support/golden.h"

namespace {

using namespace service_sandbox;
using sdd_sandbox::mapRecords;
using sdd_sandbox::postconfServices;
using halvo::testing::golden;
using halvo::mail::postfix::RecordCache;
using halvo::mail::postfix::mxadm_commands::kSddTransportMapsTable;

const std::string kBoth = sdd_sandbox::kBothService;
const std::string kIpv6Only = sdd_sandbox::kIpv6Service;
const std::string kIpv4Only = sdd_sandbox::kIpv4Service;
const std::string kOther =
    "192.0.2.100- unix - n n - - smtp -o smtp_bind_address=192.0.2.100 -o smtp_bind_address6= "
    "-o smtp_address_preference=ipv4\n";

// One of the two programs that run the commands.
struct Twin {
    const char* program;
    // Whether it is mxadm-domain, whose expectations stand in the second
    // column of a table of refusals.
    bool split;
};

// What "postmap -q" answers for a key of the map: the value, or "(none)".
std::string lookup(const std::string& key)
{
    const halvo::testing::ProgramRun run =
        halvo::testing::runProgram("/usr/sbin/postmap", {"-q", key, kSddTransportMapsTable});
    return run.status == 0 ? run.out : "(none)";
}

struct Step {
    std::vector<std::string> words;
    std::string masterCf;
    std::string records;
};

class SenderTransportTwins : public sdd_sandbox::SddSandboxTest, public ::testing::WithParamInterface<Twin> {
protected:
    std::string transcript(const std::vector<std::string>& words)
    {
        return commandTranscript(GetParam().program, words);
    }

    // Each step starts from the state the step before left, and each
    // restarts Postfix.
    void runSteps(const std::vector<Step>& steps)
    {
        for (size_t i = 0; i < steps.size(); ++i) {
            const Step& step = steps[i];
            EXPECT_EQ(outcome(0, "", "", "postfix restart\n", step.masterCf, "(none)", step.records, true),
                      transcript(step.words))
                << "step " << i << ": " << step.words[0] << " " << step.words[1];
        }
    }
};

// One sequence from Debian's master.cf and an empty map.
TEST_P(SenderTransportTwins, ServicesAndRecordsOfTheEdgeList)
{
    const std::string debian = debianMasterCf();
    runSteps({
        {{"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr=192.0.2.10",
          "--ip6-addr=2001:db8::5"},
         debian + kBoth,
         "@example.com\t192.0.2.10-2001-db8--5:\n"},
        // The same pair: the service is rewritten in its place, a second
        // record added under the folded domain.
        {{"--add-domain-to-sender-transport", "--domain-name=EXAMPLE.NET", "--ip6-addr=2001:db8::5",
          "--ip4-addr=192.0.2.10"},
         debian + kBoth,
         "@example.com\t192.0.2.10-2001-db8--5:\n@example.net\t192.0.2.10-2001-db8--5:\n"},
        // An IDN domain is stored under its ASCII form.
        {{"--add-domain-to-sender-transport", "--domain-name=b\xc3\xbc" "cher.example", "--ip6-addr=2001:db8::5"},
         debian + kBoth + kIpv6Only,
         "@example.com\t192.0.2.10-2001-db8--5:\n@example.net\t192.0.2.10-2001-db8--5:\n"
         "@xn--bcher-kva.example\t-2001-db8--5:\n"},
        {{"--add-domain-to-sender-transport", "--domain-name=example.org", "--ip4-addr=192.0.2.100"},
         debian + kBoth + kIpv6Only + kOther,
         "@example.com\t192.0.2.10-2001-db8--5:\n@example.net\t192.0.2.10-2001-db8--5:\n"
         "@example.org\t192.0.2.100-:\n@xn--bcher-kva.example\t-2001-db8--5:\n"},
        // Another pair for a domain replaces its record; the old service stays.
        {{"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr=192.0.2.10"},
         debian + kBoth + kIpv6Only + kOther + kIpv4Only,
         "@example.com\t192.0.2.10-:\n@example.net\t192.0.2.10-2001-db8--5:\n"
         "@example.org\t192.0.2.100-:\n@xn--bcher-kva.example\t-2001-db8--5:\n"},
        // The services of 192.0.2.10 alone and with 2001:db8::5 go, that of
        // 192.0.2.100 stays; the records stay.
        {{"--remove-sender-transport", "--ip-addr=192.0.2.10"},
         debian + kIpv6Only + kOther,
         "@example.com\t192.0.2.10-:\n@example.net\t192.0.2.10-2001-db8--5:\n"
         "@example.org\t192.0.2.100-:\n@xn--bcher-kva.example\t-2001-db8--5:\n"},
        // db8::5 is another address than 2001:db8::5.
        {{"--remove-sender-transport", "--ip-addr=db8::5"},
         debian + kIpv6Only + kOther,
         "@example.com\t192.0.2.10-:\n@example.net\t192.0.2.10-2001-db8--5:\n"
         "@example.org\t192.0.2.100-:\n@xn--bcher-kva.example\t-2001-db8--5:\n"},
        {{"--remove-sender-transport", "--ip-addr", "2001:db8::5"},
         debian + kOther,
         "@example.com\t192.0.2.10-:\n@example.net\t192.0.2.10-2001-db8--5:\n"
         "@example.org\t192.0.2.100-:\n@xn--bcher-kva.example\t-2001-db8--5:\n"},
        {{"--remove-domain-from-sender-transport", "--domain-name=example.net"},
         debian + kOther,
         "@example.com\t192.0.2.10-:\n@example.org\t192.0.2.100-:\n@xn--bcher-kva.example\t-2001-db8--5:\n"},
        {{"--remove-domain-from-sender-transport", "--domain-name=b\xc3\xbc" "cher.example"},
         debian + kOther,
         "@example.com\t192.0.2.10-:\n@example.org\t192.0.2.100-:\n"},
        // A domain without a record is no error; Postfix is still restarted.
        {{"--remove-domain-from-sender-transport", "--domain-name=nosuch.example"},
         debian + kOther,
         "@example.com\t192.0.2.10-:\n@example.org\t192.0.2.100-:\n"},
    });
}

// Another sequence, whose records the real postmap then looks up.
TEST_P(SenderTransportTwins, ServicesAndRecordsAfterEachCommand)
{
    const std::string debian = debianMasterCf();
    runSteps({
        // The domain is folded.
        {{"--add-domain-to-sender-transport", "--domain-name=EXAMPLE.COM", "--ip4-addr=192.0.2.10"},
         debian + kIpv4Only, "@example.com\t192.0.2.10-:\n"},
        // Twice the same: one service, one record.
        {{"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr=192.0.2.10"},
         debian + kIpv4Only, "@example.com\t192.0.2.10-:\n"},
        {{"--add-domain-to-sender-transport", "--domain-name=example.net", "--ip6-addr=2001:db8::5"},
         debian + kIpv4Only + kIpv6Only, "@example.com\t192.0.2.10-:\n@example.net\t-2001-db8--5:\n"},
        {{"--add-domain-to-sender-transport", "--domain-name=b\xc3\xbc" "cher.example", "--ip6-addr=2001:db8::5",
          "--ip4-addr=192.0.2.10"},
         debian + kIpv4Only + kIpv6Only + kBoth,
         "@example.com\t192.0.2.10-:\n@example.net\t-2001-db8--5:\n@xn--bcher-kva.example\t192.0.2.10-2001-db8--5:\n"},
        // The record goes, the service stays.
        {{"--remove-domain-from-sender-transport", "--domain-name=Example.Com"}, debian + kIpv4Only + kIpv6Only + kBoth,
         "@example.net\t-2001-db8--5:\n@xn--bcher-kva.example\t192.0.2.10-2001-db8--5:\n"},
        {{"--remove-domain-from-sender-transport", "--domain-name=nosuch.example"},
         debian + kIpv4Only + kIpv6Only + kBoth,
         "@example.net\t-2001-db8--5:\n@xn--bcher-kva.example\t192.0.2.10-2001-db8--5:\n"},
        // The services of the address go, the records stay.
        {{"--remove-sender-transport", "--ip-addr=192.0.2.10"}, debian + kIpv6Only,
         "@example.net\t-2001-db8--5:\n@xn--bcher-kva.example\t192.0.2.10-2001-db8--5:\n"},
    });
    EXPECT_EQ(lookup("@example.net"), "-2001-db8--5:\n");
    EXPECT_EQ(lookup("@xn--bcher-kva.example"), "192.0.2.10-2001-db8--5:\n");
    EXPECT_EQ(lookup("@example.com"), "(none)");
}

TEST_P(SenderTransportTwins, PostconfReadsThePerAddressServicesTheRecordsPointAt)
{
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--domain-name=example.com", "--ip4-addr=192.0.2.10", "--ip6-addr=2001:db8::5"},
             {"--domain-name=example.net", "--ip6-addr=2001:db8::5"},
             {"--domain-name=example.org", "--ip4-addr=192.0.2.10"}}) {
        std::vector<std::string> command = {"--add-domain-to-sender-transport"};
        command.insert(command.end(), words.begin(), words.end());
        ASSERT_EQ(0, halvo::testing::runProgram(GetParam().program, command).status) << words[0];
    }
    EXPECT_EQ(debianServices() +
                  "192.0.2.10-2001-db8--5 unix - n  n       -       -       smtp -o smtp_bind_address=192.0.2.10 "
                  "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=any\n"
                  "-2001-db8--5 unix -      n       n       -       -       smtp -o smtp_bind_address= "
                  "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=ipv6\n"
                  "192.0.2.10- unix -       n       n       -       -       smtp -o smtp_bind_address=192.0.2.10 "
                  "-o smtp_bind_address6= -o smtp_address_preference=ipv4\n",
              postconfServices());
    EXPECT_EQ(lookup("@example.com"), "192.0.2.10-2001-db8--5:\n");
    EXPECT_EQ(lookup("@example.net"), "-2001-db8--5:\n");
    EXPECT_EQ(lookup("@example.org"), "192.0.2.10-:\n");
}

// A restart of Postfix that fails ends each command with status 1 after the
// script's report; master.cf and the map are written.
TEST_P(SenderTransportTwins, AFailedRestartEndsTheCommandWithStatusOne)
{
    const std::string wrapper = service_sandbox::read_file("/etc/init.d/postfix");
    service_sandbox::write_file("/etc/init.d/postfix",
                                "#!/bin/sh\necho \"postfix $*\" >> " + initdLog() + "\nexit 1\n");
    const std::string report = "Service /etc/init.d/postfix failed to restart\n";
    const std::string added = "@example.com\t192.0.2.10-:\n";
    const std::string first = transcript(
        {"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr=192.0.2.10"});
    const std::string second = transcript({"--remove-domain-from-sender-transport", "--domain-name=example.com"});
    const std::string third = transcript({"--remove-sender-transport", "--ip-addr=192.0.2.10"});
    service_sandbox::write_file("/etc/init.d/postfix", wrapper);
    const std::string debian = debianMasterCf();
    EXPECT_EQ(outcome(1, report, report, "postfix restart\n", debian + kIpv4Only, "(none)", added, true), first);
    EXPECT_EQ(outcome(1, report, report, "postfix restart\n", debian + kIpv4Only, "(none)", "", true), second);
    EXPECT_EQ(outcome(1, report, report, "postfix restart\n", debian, "(none)", "", true), third);
}

// Each refusal from Debian's master.cf and an empty map leaves both as they
// were and asks for no restart.
TEST_P(SenderTransportTwins, RefusalsChangeNothing)
{
    // What a run writes: stdout, and stderr (a copy of the error stream's
    // part of stdout).
    struct Written {
        std::string out;
        std::string err;
    };
    const auto fatal = [](const std::string& report) {
        const std::string line = "Fatal error: " + report + "\n";
        return Written{line, line};
    };
    const auto optionError = [](const std::string& message, const std::string& help) {
        return Written{message + golden(help), message};
    };
    const std::string noAddress = "MissingMandatoryOption(mandatory option \"--ip4-addr or ip6-addr\" is not specified)";
    const Written mxadmNoAddress = fatal("halvo::mail::postfix::mxadm_commands::" + noAddress);
    const Written splitNoAddress = fatal("halvo::mail::mxadm_commands::" + noAddress);
    const Written noDomain =
        optionError("mandatory option \"--domain-name\" is not specified\n", "add-domain-to-sender-transport-help.txt");
    const auto badName = [&](const std::string& name) {
        return fatal("std::runtime_error(" + name + " - domain has incorrect format.)");
    };
    const auto badAddress = [&](const std::string& message) {
        return fatal("halvo::mail::postfix::PostfixConfigurationError(" + message + ")");
    };
    struct Case {
        std::vector<std::string> words;
        Written mxadm;
        Written split;  // mxadm-domain's
    };
    const std::vector<Case> cases = {
        {{"--add-domain-to-sender-transport", "--domain-name=example.com"}, mxadmNoAddress, splitNoAddress},
        {{"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr", ""},
         mxadmNoAddress, splitNoAddress},
        {{"--add-domain-to-sender-transport", "--ip4-addr=192.0.2.10"}, noDomain, noDomain},
        // A blank or a line feed in an address would add words or a service.
        {{"--add-domain-to-sender-transport", "--domain-name=example.com",
          "--ip4-addr=192.0.2.10 -o content_filter=evil:"},
         badAddress("invalid IPv4 address \"192.0.2.10 -o content_filter=evil:\""),
         badAddress("invalid IPv4 address \"192.0.2.10 -o content_filter=evil:\"")},
        {{"--add-domain-to-sender-transport", "--domain-name=example.com",
          "--ip6-addr=2001:db8::5\nevil unix - n n - - pipe argv=/bin/sh"},
         badAddress("invalid IPv6 address \"2001:db8::5\nevil unix - n n - - pipe argv=/bin/sh\""),
         badAddress("invalid IPv6 address \"2001:db8::5\nevil unix - n n - - pipe argv=/bin/sh\"")},
        {{"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr=2001:db8::7"},
         badAddress("invalid IPv4 address \"2001:db8::7\""), badAddress("invalid IPv4 address \"2001:db8::7\"")},
        // A domain that is no domain never becomes a map key; mxadm-domain
        // checks it while the options are parsed, before the addresses.
        {{"--add-domain-to-sender-transport", "--domain-name=a b.example", "--ip4-addr=192.0.2.10"},
         badName("a b.example"),
         optionError("the argument ('a b.example') for option '--domain-name' is invalid\n",
                     "add-domain-to-sender-transport-help.txt")},
        {{"--add-domain-to-sender-transport", "--domain-name=../example.com", "--ip6-addr=2001:db8::5"},
         fatal("halvo::idn::IdnaError(Invalid length)"), fatal("halvo::idn::IdnaError(Invalid length)")},
        {{"--add-domain-to-sender-transport", "--domain-name=under_score.example", "--ip4-addr=192.0.2.10"},
         badName("under_score.example"), badName("under_score.example")},
        {{"--add-domain-to-sender-transport", "--domain-name=under_score.example"},
         mxadmNoAddress, badName("under_score.example")},
        // A line feed makes the word more than one name: an option error
        // of mxadm-domain.
        {{"--remove-domain-from-sender-transport", "--domain-name=x\n.example"},
         badName("x\n.example"),
         optionError("the argument ('x\n.example') for option '--domain-name' is invalid\n",
                     "remove-domain-from-sender-transport-help.txt")},
        {{"--remove-domain-from-sender-transport", "--domain-name=x-.example"},
         badName("x-.example"), badName("x-.example")},
        // An empty address would match every single-address service.
        {{"--remove-sender-transport", "--ip-addr", ""},
         badAddress("invalid IP address \"\""), badAddress("invalid IP address \"\"")},
        {{"--remove-sender-transport", "--ip-addr=192.0.2.10-"},
         badAddress("invalid IP address \"192.0.2.10-\""), badAddress("invalid IP address \"192.0.2.10-\"")},
        {{"--remove-sender-transport", "--ip-addr="},
         optionError("the argument for option '--ip-addr' should follow immediately after the equal sign\n",
                     "remove-sender-transport-help.txt"),
         optionError("the argument for option '--ip-addr' should follow immediately after the equal sign\n",
                     "remove-sender-transport-help.txt")},
        {{"--remove-sender-transport"},
         fatal("boost::wrapexcept<boost::bad_any_cast>(boost::bad_any_cast: failed conversion using "
               "boost::any_cast)"),
         fatal("boost::wrapexcept<boost::bad_any_cast>(boost::bad_any_cast: failed conversion using "
               "boost::any_cast)")},
    };
    for (const Case& c : cases) {
        resetFiles();
        const Written& expected = GetParam().split ? c.split : c.mxadm;
        EXPECT_EQ(outcome(1, expected.out, expected.err, "", debianMasterCf(), "(none)", "", true),
                  transcript(c.words))
            << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
    }
}

// An address in capitals names a service that master.cf holds as any other
// (a service name is any run of non-blank characters) and that the map
// record points at.
TEST_P(SenderTransportTwins, AnAddressInCapitalsNamesItsServiceAsWritten)
{
    const std::string service = "-2001-DB8--7 unix - n n - - smtp -o smtp_bind_address= "
                                "-o smtp_bind_address6=2001:DB8::7 -o smtp_address_preference=ipv6\n";
    EXPECT_EQ(outcome(0, "", "", "postfix restart\n", debianMasterCf() + service, "(none)",
                      "@example.com\t-2001-DB8--7:\n", true),
              transcript({"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip6-addr=2001:DB8::7"}));
}

INSTANTIATE_TEST_SUITE_P(Mxadm, SenderTransportTwins, ::testing::Values(Twin{HALVO_MXADM, false}));
INSTANTIATE_TEST_SUITE_P(MxadmDomain, SenderTransportTwins, ::testing::Values(Twin{HALVO_MXADM_DOMAIN, true}));

}  // namespace
