// The sender-dependent transport commands of the real mxadm in the sandbox:
// the per-address services in master.cf, the records of sdd_transport_maps
// as the real postmap dumps them, the Postfix restart that ends each command
// (logged by the wrapper of the init script and answered there, while a real
// master runs in a private network, which restartPostfix then finds), what
// the real postconf reads, and the refusals that change nothing.

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postfix/RecordCache.h"
#include "tools/common/sdd/SddTransportEntry.h"
#include "tests/support/SddSandbox.h"

namespace {

using namespace service_sandbox;
using sdd_sandbox::mapRecords;
using sdd_sandbox::postconfServices;
using halvo::mail::postfix::RecordCache;
using halvo::mail::postfix::mxadm_commands::kSddTransportMapsTable;

const std::string kBoth = sdd_sandbox::kBothService;
const std::string kIpv6Only = sdd_sandbox::kIpv6Service;
const std::string kIpv4Only = sdd_sandbox::kIpv4Service;
const std::string kOther =
    "192.0.2.100- unix - n n - - smtp -o smtp_bind_address=192.0.2.100 -o smtp_bind_address6= "
    "-o smtp_address_preference=ipv4\n";

class SenderTransportTest : public sdd_sandbox::SddSandboxTest {
protected:
    std::string transcript(const std::vector<std::string>& words)
    {
        return commandTranscript(HALVO_MXADM, words);
    }
};

// One sequence: each step starts from the state the step before left.
TEST_F(SenderTransportTest, ServicesAndRecordsOfTheEdgeList)
{
    const std::string debian = debianMasterCf();
    const std::string restart = "postfix restart\n";
    struct Step {
        std::vector<std::string> words;
        std::string masterCf;
        std::string records;
    };
    const std::vector<Step> steps = {
        {{"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr=192.0.2.10",
          "--ip6-addr=2001:db8::5"},
         debian + kBoth,
         "@example.com\t192.0.2.10-2001-db8--5:\n"},
        // The same pair: the service is rewritten in its place, a second
        // record added (postmap folds the key to lower case).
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
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(outcome(0, "", "", restart, step.masterCf, "(none)", step.records, true),
                  transcript(step.words))
            << "step " << i << ": " << step.words[0] << " " << step.words[1];
    }
}

TEST_F(SenderTransportTest, PostconfReadsThePerAddressServices)
{
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--domain-name=example.com", "--ip4-addr=192.0.2.10", "--ip6-addr=2001:db8::5"},
             {"--domain-name=example.net", "--ip6-addr=2001:db8::5"},
             {"--domain-name=example.org", "--ip4-addr=192.0.2.10"}}) {
        std::vector<std::string> command = {"--add-domain-to-sender-transport"};
        command.insert(command.end(), words.begin(), words.end());
        ASSERT_EQ(0, halvo::testing::runProgram(HALVO_MXADM, command).status) << words[0];
    }
    EXPECT_EQ(debianServices() +
                  "192.0.2.10-2001-db8--5 unix - n  n       -       -       smtp -o smtp_bind_address=192.0.2.10 "
                  "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=any\n"
                  "-2001-db8--5 unix -      n       n       -       -       smtp -o smtp_bind_address= "
                  "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=ipv6\n"
                  "192.0.2.10- unix -       n       n       -       -       smtp -o smtp_bind_address=192.0.2.10 "
                  "-o smtp_bind_address6= -o smtp_address_preference=ipv4\n",
              postconfServices());
}

// Each refusal from Debian's master.cf and an empty map leaves both as they
// were and asks for no restart.
// A restart of Postfix that fails ends each command with status 1 after the
// script's report; master.cf and the map are written.
TEST_F(SenderTransportTest, AFailedRestartEndsTheCommandWithStatusOne)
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

TEST_F(SenderTransportTest, RefusalsChangeNothing)
{
    const std::string fatal = "Fatal error: halvo::mail::postfix::PostfixConfigurationError(";
    const std::string addHelp =
        "add sender transport for domain\n"
        "Usage: --add-domain-to-sender-transport --domain-name=<domain> [--ip4-addr=<ip_address>] "
        "[--ip6-addr=<ip_address>]\n"
        "Allowed options to add sender transport for domain:\n"
        "  --domain-name arg     domain name (mandatory)\n"
        "  --ip4-addr arg        ipv4 address\n"
        "  --ip6-addr arg        ipv6 address\n"
        "  -h [ --help ]         displays this help message\n"
        "\n";
    const std::string removeHelp =
        "remove sender transport\n"
        "Usage: --remove-sender-transport --ip-addr=<ip_address>\n"
        "Allowed options to remove sender transport:\n"
        "  --ip-addr arg         ip address\n"
        "  -h [ --help ]         displays this help message\n"
        "\n";
    const std::string noDomain = "mandatory option \"--domain-name\" is not specified\n";
    const std::string emptyValue = "the argument for option '--ip-addr' should follow immediately after the equal sign\n";
    struct Case {
        std::vector<std::string> words;
        std::string out;  // also the error stream's copy on stdout
        std::string err;
    };
    const auto both = [](const std::string& text) { return Case{{}, text, text}; };
    const auto fatalCase = [&](std::vector<std::string> words, const std::string& message) {
        Case c = both(fatal + message + ")\n");
        c.words = std::move(words);
        return c;
    };
    const auto badName = [&](std::vector<std::string> words, const std::string& message) {
        Case c = both("Fatal error: std::runtime_error(" + message + ")\n");
        c.words = std::move(words);
        return c;
    };
    const std::vector<Case> cases = {
        {{"--add-domain-to-sender-transport", "--domain-name=example.com"},
         "Fatal error: halvo::mail::postfix::mxadm_commands::MissingMandatoryOption(mandatory option "
         "\"--ip4-addr or ip6-addr\" is not specified)\n",
         "Fatal error: halvo::mail::postfix::mxadm_commands::MissingMandatoryOption(mandatory option "
         "\"--ip4-addr or ip6-addr\" is not specified)\n"},
        {{"--add-domain-to-sender-transport", "--ip4-addr=192.0.2.10"}, noDomain + addHelp, noDomain},
        // A blank or a line feed in an address would add words or a service.
        fatalCase({"--add-domain-to-sender-transport", "--domain-name=example.com",
                   "--ip4-addr=192.0.2.10 -o content_filter=evil:"},
                  "invalid IPv4 address \"192.0.2.10 -o content_filter=evil:\""),
        fatalCase({"--add-domain-to-sender-transport", "--domain-name=example.com",
                   "--ip6-addr=2001:db8::5\nevil unix - n n - - pipe argv=/bin/sh"},
                  "invalid IPv6 address \"2001:db8::5\nevil unix - n n - - pipe argv=/bin/sh\""),
        fatalCase({"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr=2001:db8::7"},
                  "invalid IPv4 address \"2001:db8::7\""),
        // A domain that is no domain never becomes a map key.
        badName({"--add-domain-to-sender-transport", "--domain-name=a b.example", "--ip4-addr=192.0.2.10"},
                "a b.example - domain has incorrect format."),
        badName({"--remove-domain-from-sender-transport", "--domain-name=x\n.example"},
                "x\n.example - domain has incorrect format."),
        // An empty address would match every single-address service.
        fatalCase({"--remove-sender-transport", "--ip-addr", ""}, "invalid IP address \"\""),
        fatalCase({"--remove-sender-transport", "--ip-addr=192.0.2.10-"}, "invalid IP address \"192.0.2.10-\""),
        {{"--remove-sender-transport", "--ip-addr="}, emptyValue + removeHelp, emptyValue},
        {{"--remove-sender-transport"},
         "Fatal error: boost::wrapexcept<boost::bad_any_cast>(boost::bad_any_cast: failed conversion using "
         "boost::any_cast)\n",
         "Fatal error: boost::wrapexcept<boost::bad_any_cast>(boost::bad_any_cast: failed conversion using "
         "boost::any_cast)\n"},
    };
    for (const Case& c : cases) {
        resetFiles();
        EXPECT_EQ(outcome(1, c.out, c.err, "", debianMasterCf(), "(none)", "", true), transcript(c.words))
            << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
    }
}

// An address in capitals names a service that master.cf holds as any other
// (a service name is any run of non-blank characters) and that the map
// record points at.
TEST_F(SenderTransportTest, AnAddressInCapitalsNamesItsServiceAsWritten)
{
    const std::string service = "-2001-DB8--7 unix - n n - - smtp -o smtp_bind_address= "
                                "-o smtp_bind_address6=2001:DB8::7 -o smtp_address_preference=ipv6\n";
    EXPECT_EQ(outcome(0, "", "", "postfix restart\n", debianMasterCf() + service, "(none)",
                      "@example.com\t-2001-DB8--7:\n", true),
              transcript({"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip6-addr=2001:DB8::7"}));
}

}  // namespace
