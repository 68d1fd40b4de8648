// The per-address services and map records of the sender-dependent
// transport, built in memory: the service line as master.cf gets it, the
// record as postmap gets it, and the refusal of every address text that is
// not an address of its family before either is made.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "postfix/MasterCfModule.h"
#include "tools/common/sdd/SddService.h"
#include "tools/common/sdd/SddTransportEntry.h"

namespace {

using namespace halvo::mail::postfix;
using namespace halvo::mail::postfix::mxadm_commands;

// The service line and the record of example.com for a pair, or the
// refusals of both.
std::string built(const std::string& ip4, const std::string& ip6)
{
    std::string service;
    std::string record;
    try {
        service = masterCfServiceLine(buildSddService(ip4, ip6));
    } catch (const PostfixConfigurationError& error) {
        service = std::string("refused: ") + error.what();
    }
    try {
        const SddTransportEntry entry("example.com", ip4, ip6);
        record = entry.key + " " + entry.value;
    } catch (const PostfixConfigurationError& error) {
        record = std::string("refused: ") + error.what();
    }
    return "service: " + service + "\nrecord: " + record + "\n";
}

TEST(SddTransport, ServicesAndRecordsOfEachAddressPair)
{
    struct Case {
        std::string ip4;
        std::string ip6;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"192.0.2.10", "2001:db8::5",
         "service: 192.0.2.10-2001-db8--5 unix - n n - - smtp -o smtp_bind_address=192.0.2.10 "
         "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=any\n"
         "record: @example.com 192.0.2.10-2001-db8--5:\n"},
        {"192.0.2.10", "",
         "service: 192.0.2.10- unix - n n - - smtp -o smtp_bind_address=192.0.2.10 "
         "-o smtp_bind_address6= -o smtp_address_preference=ipv4\n"
         "record: @example.com 192.0.2.10-:\n"},
        {"", "2001:db8::5",
         "service: -2001-db8--5 unix - n n - - smtp -o smtp_bind_address= "
         "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=ipv6\n"
         "record: @example.com -2001-db8--5:\n"},
        // mxsddmap accepts a line without addresses.
        {"", "",
         "service: - unix - n n - - smtp -o smtp_bind_address= -o smtp_bind_address6= "
         "-o smtp_address_preference=ipv6\n"
         "record: @example.com -:\n"},
        // Texts are used as written, not in a canonical form.
        {"", "::ffff:192.0.2.1",
         "service: ---ffff-192.0.2.1 unix - n n - - smtp -o smtp_bind_address= "
         "-o smtp_bind_address6=::ffff:192.0.2.1 -o smtp_address_preference=ipv6\n"
         "record: @example.com ---ffff-192.0.2.1:\n"},
        {"", "2001:0db8:0:0::5",
         "service: -2001-0db8-0-0--5 unix - n n - - smtp -o smtp_bind_address= "
         "-o smtp_bind_address6=2001:0db8:0:0::5 -o smtp_address_preference=ipv6\n"
         "record: @example.com -2001-0db8-0-0--5:\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, built(c.ip4, c.ip6)) << c.ip4 << "," << c.ip6;
}

TEST(SddTransport, TextsThatAreNoAddressOfTheirFamilyAreRefused)
{
    const auto refused = [](const std::string& message) {
        return "service: refused: " + message + "\nrecord: refused: " + message + "\n";
    };
    struct Case {
        std::string ip4;
        std::string ip6;
        std::string message;
    };
    const std::vector<Case> cases = {
        // Words and lines that would reach master.cf.
        {"192.0.2.10 -o content_filter=evil", "", "invalid IPv4 address \"192.0.2.10 -o content_filter=evil\""},
        {"192.0.2.10", "2001:db8::5\nevil unix - n n - - pipe argv=/bin/sh",
         "invalid IPv6 address \"2001:db8::5\nevil unix - n n - - pipe argv=/bin/sh\""},
        // what() ends at the NUL.
        {std::string("192.0.2.10\0x", 12), "", "invalid IPv4 address \"192.0.2.10"},
        {"192.0.2.10\t", "", "invalid IPv4 address \"192.0.2.10\t\""},
        // The other family, or no address at all.
        {"2001:db8::5", "", "invalid IPv4 address \"2001:db8::5\""},
        {"", "192.0.2.10", "invalid IPv6 address \"192.0.2.10\""},
        {"192.0.2.256", "", "invalid IPv4 address \"192.0.2.256\""},
        {"192.0.2.10/24", "", "invalid IPv4 address \"192.0.2.10/24\""},
        {"", "fe80::1%eth0", "invalid IPv6 address \"fe80::1%eth0\""},
        {"", "[2001:db8::5]", "invalid IPv6 address \"[2001:db8::5]\""},
        {"localhost", "2001:db8::5", "invalid IPv4 address \"localhost\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refused(c.message), built(c.ip4, c.ip6)) << c.message;
}

TEST(SddTransport, TheNameTakesTheTextsAsTheyAre)
{
    EXPECT_EQ("a-b-c--d", sddServiceName("a:b", "c::d"));
    EXPECT_EQ("-", sddServiceName("", ""));
}

}  // namespace
