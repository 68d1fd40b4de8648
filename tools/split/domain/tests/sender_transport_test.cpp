// mxadm-domain's sender-transport commands in the sandbox: the per-address
// services of master.cf as the real postconf lists them, the domain records
// of sdd_transport_maps as the real postmap dumps and looks them up, the
// Postfix restart that ends each command (logged by the init-script
// wrapper while a real master runs in a private network), and the refusals
// that change nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/common/sdd/SddTransportEntry.h"
#include "tests/support/SddSandbox.h"

namespace {

using namespace service_sandbox;
using halvo::mail::postfix::mxadm_commands::kSddTransportMapsTable;
using sdd_sandbox::mapRecords;
using sdd_sandbox::postconfServices;

using sdd_sandbox::kBothService;
using sdd_sandbox::kIpv4Service;
using sdd_sandbox::kIpv6Service;

// What "postmap -q" answers for a key of the map: the value, or "(none)".
std::string lookup(const std::string& key)
{
    const halvo::testing::ProgramRun run =
        halvo::testing::runProgram("/usr/sbin/postmap", {"-q", key, kSddTransportMapsTable});
    return run.status == 0 ? run.out : "(none)";
}

class DomainSenderTransport : public sdd_sandbox::SddSandboxTest {
protected:
    std::string transcript(const std::vector<std::string>& words)
    {
        return commandTranscript(HALVO_MXADM_DOMAIN, words);
    }
};

// One sequence from Debian's master.cf and an empty map; each step starts
// from what the one before left, and each restarts Postfix.
TEST_F(DomainSenderTransport, ServicesAndRecordsAfterEachCommand)
{
    const std::string debian = debianMasterCf();
    struct Step {
        std::vector<std::string> words;
        std::string masterCf;
        std::string records;
    };
    const std::vector<Step> steps = {
        // The domain is folded while the options are parsed.
        {{"--add-domain-to-sender-transport", "--domain-name=EXAMPLE.COM", "--ip4-addr=192.0.2.10"},
         debian + kIpv4Service, "@example.com\t192.0.2.10-:\n"},
        // Twice the same: one service, one record.
        {{"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr=192.0.2.10"},
         debian + kIpv4Service, "@example.com\t192.0.2.10-:\n"},
        {{"--add-domain-to-sender-transport", "--domain-name=example.net", "--ip6-addr=2001:db8::5"},
         debian + kIpv4Service + kIpv6Service, "@example.com\t192.0.2.10-:\n@example.net\t-2001-db8--5:\n"},
        {{"--add-domain-to-sender-transport", "--domain-name=b\xc3\xbc" "cher.example", "--ip6-addr=2001:db8::5",
          "--ip4-addr=192.0.2.10"},
         debian + kIpv4Service + kIpv6Service + kBothService,
         "@example.com\t192.0.2.10-:\n@example.net\t-2001-db8--5:\n@xn--bcher-kva.example\t192.0.2.10-2001-db8--5:\n"},
        // The record goes, the service stays.
        {{"--remove-domain-from-sender-transport", "--domain-name=Example.Com"}, debian + kIpv4Service + kIpv6Service + kBothService,
         "@example.net\t-2001-db8--5:\n@xn--bcher-kva.example\t192.0.2.10-2001-db8--5:\n"},
        {{"--remove-domain-from-sender-transport", "--domain-name=nosuch.example"},
         debian + kIpv4Service + kIpv6Service + kBothService,
         "@example.net\t-2001-db8--5:\n@xn--bcher-kva.example\t192.0.2.10-2001-db8--5:\n"},
        // The services of the address go, the records stay.
        {{"--remove-sender-transport", "--ip-addr=192.0.2.10"}, debian + kIpv6Service,
         "@example.net\t-2001-db8--5:\n@xn--bcher-kva.example\t192.0.2.10-2001-db8--5:\n"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(transcript(step.words), outcome(0, "", "", "postfix restart\n", step.masterCf, "(none)",
                                                  step.records, true))
            << "step " << i << ": " << step.words[0] << " " << step.words[1];
    }
    EXPECT_EQ(lookup("@example.net"), "-2001-db8--5:\n");
    EXPECT_EQ(lookup("@xn--bcher-kva.example"), "192.0.2.10-2001-db8--5:\n");
    EXPECT_EQ(lookup("@example.com"), "(none)");
}

TEST_F(DomainSenderTransport, PostconfReadsTheServicesTheRecordsPointAt)
{
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"--domain-name=example.com", "--ip4-addr=192.0.2.10", "--ip6-addr=2001:db8::5"},
             {"--domain-name=example.net", "--ip6-addr=2001:db8::5"}}) {
        std::vector<std::string> command = {"--add-domain-to-sender-transport"};
        command.insert(command.end(), words.begin(), words.end());
        ASSERT_EQ(halvo::testing::runProgram(HALVO_MXADM_DOMAIN, command).status, 0) << words[0];
    }
    EXPECT_EQ(postconfServices(),
              debianServices() +
                  "192.0.2.10-2001-db8--5 unix - n  n       -       -       smtp -o smtp_bind_address=192.0.2.10 "
                  "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=any\n"
                  "-2001-db8--5 unix -      n       n       -       -       smtp -o smtp_bind_address= "
                  "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=ipv6\n");
    EXPECT_EQ(lookup("@example.com"), "192.0.2.10-2001-db8--5:\n");
    EXPECT_EQ(lookup("@example.net"), "-2001-db8--5:\n");
}

// Each refusal, from Debian's master.cf and an empty map, leaves both and
// asks for no restart.
TEST_F(DomainSenderTransport, RefusalsChangeNothing)
{
    const std::string addUsage =
        "add sender transport for domain\n"
        "Usage: --add-domain-to-sender-transport --domain-name=<domain> [--ip4-addr=<ip_address>] "
        "[--ip6-addr=<ip_address>]\n"
        "Allowed options to add sender transport for domain:\n"
        "  --domain-name arg     domain name (mandatory)\n"
        "  --ip4-addr arg        ipv4 address\n"
        "  --ip6-addr arg        ipv6 address\n"
        "  -h [ --help ]         displays this help message\n"
        "\n";
    const std::string removeDomainUsage =
        "remove domain from sender transports\n"
        "Usage: --remove-domain-from-sender-transport --domain-name=<domain>\n"
        "Allowed options to remove domain from sender transports:\n"
        "  --domain-name arg     domain name (mandatory)\n"
        "  -h [ --help ]         displays this help message\n"
        "\n";
    const std::string noDomain = "mandatory option \"--domain-name\" is not specified\n";
    struct Case {
        std::vector<std::string> words;
        std::string out;
        std::string err;
    };
    const auto fatal = [](std::vector<std::string> words, const std::string& report) {
        const std::string line = "Fatal error: " + report + "\n";
        return Case{std::move(words), line, line};
    };
    const std::vector<Case> cases = {
        fatal({"--add-domain-to-sender-transport", "--domain-name=example.com"},
              "halvo::mail::mxadm_commands::MissingMandatoryOption(mandatory option \"--ip4-addr or ip6-addr\" is "
              "not specified)"),
        fatal({"--add-domain-to-sender-transport", "--domain-name=example.com", "--ip4-addr", ""},
              "halvo::mail::mxadm_commands::MissingMandatoryOption(mandatory option \"--ip4-addr or ip6-addr\" is "
              "not specified)"),
        {{"--add-domain-to-sender-transport", "--ip4-addr=192.0.2.10"}, noDomain + addUsage, noDomain},
        // Checked while the options are parsed, before the address check.
        fatal({"--add-domain-to-sender-transport", "--domain-name=../example.com", "--ip6-addr=2001:db8::5"},
              "halvo::idn::IdnaError(Invalid length)"),
        fatal({"--add-domain-to-sender-transport", "--domain-name=under_score.example", "--ip4-addr=192.0.2.10"},
              "std::runtime_error(under_score.example - domain has incorrect format.)"),
        fatal({"--add-domain-to-sender-transport", "--domain-name=example.com",
               "--ip4-addr=192.0.2.10 -o content_filter=evil:"},
              "halvo::mail::postfix::PostfixConfigurationError(invalid IPv4 address \"192.0.2.10 -o "
              "content_filter=evil:\")"),
        // A line feed makes the word more than one name: an option error.
        {{"--remove-domain-from-sender-transport", "--domain-name=x\n.example"},
         "the argument ('x\n.example') for option '--domain-name' is invalid\n" + removeDomainUsage,
         "the argument ('x\n.example') for option '--domain-name' is invalid\n"},
        fatal({"--remove-domain-from-sender-transport", "--domain-name=x-.example"},
              "std::runtime_error(x-.example - domain has incorrect format.)"),
        fatal({"--remove-sender-transport", "--ip-addr=192.0.2.10-"},
              "halvo::mail::postfix::PostfixConfigurationError(invalid IP address \"192.0.2.10-\")"),
    };
    for (const Case& c : cases) {
        resetFiles();
        EXPECT_EQ(transcript(c.words), outcome(1, c.out, c.err, "", debianMasterCf(), "(none)", "", true))
            << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
    }
}

}  // namespace
