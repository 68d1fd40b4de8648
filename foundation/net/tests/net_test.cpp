#include "foundation/net/IpNetwork.h"
#include "foundation/net/NetworkAddress.h"
#include "foundation/net/ip_proc.h"
#include "foundation/net/numbers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <string>

using halvo::IpNetwork;
using halvo::NetworkAddress;
using halvo::parseNetworkAddress;

namespace {

struct ParseCase {
    const char* text;
    NetworkAddress::Kind kind;
    const char* address;
    std::uint16_t prefix;  // unused for plain texts
};

TEST(ParseNetworkAddress, RecognisesIpv4Ipv6AndPlainTextsWithoutRangeChecks)
{
    const ParseCase cases[] = {
        {"192.168.1.0/24", NetworkAddress::Ipv4Network, "192.168.1.0", 24},
        {"192.168.1.1", NetworkAddress::Ipv4Network, "192.168.1.1", 0},
        {"192.168.1.12", NetworkAddress::Ipv4Network, "192.168.1.12", 0},
        {"10.0.0.0/", NetworkAddress::Ipv4Network, "10.0.0.0", 0},
        {"999.1.1.1/99", NetworkAddress::Ipv4Network, "999.1.1.1", 99},
        {"192.168.1.0/255.255.255.0", NetworkAddress::PlainText, "192.168.1.0/255.255.255.0", 0},
        {"10.0.0.0/100", NetworkAddress::PlainText, "10.0.0.0/100", 0},
        {"[2001:db8::1]/64", NetworkAddress::Ipv6Network, "2001:db8::1", 64},
        {"2001:db8::1/64", NetworkAddress::Ipv6Network, "2001:db8::1", 64},
        {"2001:db8::1", NetworkAddress::Ipv6Network, "2001:db8::1", 0},
        {"[::1]", NetworkAddress::Ipv6Network, "::1", 0},
        {"2001:db8::/999", NetworkAddress::Ipv6Network, "2001:db8::", 999},
        {"cafe", NetworkAddress::Ipv6Network, "cafe", 0},
        {"123", NetworkAddress::Ipv6Network, "123", 0},
        {"::ffff:10.0.0.1", NetworkAddress::PlainText, "::ffff:10.0.0.1", 0},
        {"localhost", NetworkAddress::PlainText, "localhost", 0},
        {"", NetworkAddress::PlainText, "", 0},
        {" 10.0.0.1", NetworkAddress::PlainText, " 10.0.0.1", 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const NetworkAddress parsed = parseNetworkAddress(c.text);
        EXPECT_EQ(c.kind, parsed.kind());
        // One side is a std::string, so this compares characters and not pointers.
        EXPECT_EQ(c.address, parsed.address());
        if (c.kind == NetworkAddress::PlainText) {
            EXPECT_EQ(nullptr, parsed.network());
        } else {
            // ASSERT leaves the test on a null pointer, which the next line would dereference.
            ASSERT_NE(nullptr, parsed.network());
            EXPECT_EQ(c.prefix, parsed.network()->prefixLength);
        }
    }
}

TEST(NetworkAddress, FamilyFollowsTheAlternative)
{
    EXPECT_EQ(AF_INET, parseNetworkAddress("10.0.0.0/8").family());
    EXPECT_EQ(AF_INET6, parseNetworkAddress("::1").family());
    EXPECT_EQ(AF_UNSPEC, parseNetworkAddress("localhost").family());
    // The constructor looks for a colon only.
    EXPECT_EQ(NetworkAddress::Ipv6Network, NetworkAddress("x:y", 3).kind());
    // A text without a colon becomes an IPv4 network, even when it is no address at all.
    EXPECT_EQ(NetworkAddress::Ipv4Network, NetworkAddress("example", 3).kind());
}

TEST(AddressFamily, TakesOneCheckedAddressAloneAndNothingElse)
{
    // The text is a std::string so that the last row can hold a NUL: 9 characters, the NUL and 7
    // more make 17. inet_pton alone would stop at the NUL and accept 192.0.2.1.
    const struct {
        std::string text;
        int family;
    } cases[] = {
        {"192.0.2.1", AF_INET},
        {"0.0.0.0", AF_INET},
        {"2001:db8::", AF_INET6},
        {"::ffff:192.0.2.1", AF_INET6},
        {"::1", AF_INET6},
        {"garbage", AF_UNSPEC},
        {"", AF_UNSPEC},
        {"999.1.1.1", AF_UNSPEC},
        {"1.2.3", AF_UNSPEC},
        {"1.2.3.4/24", AF_UNSPEC},
        {"1.2.3.4/99", AF_UNSPEC},
        {"[2001:db8::]", AF_UNSPEC},
        {"2001:db8::/32", AF_UNSPEC},
        {" 192.0.2.1", AF_UNSPEC},
        {"192.0.2.1 ", AF_UNSPEC},
        {std::string("192.0.2.1\0garbage", 17), AF_UNSPEC},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.family, halvo::addressFamily(c.text)) << c.text;
}

TEST(AddressFamily, CanonicalAddressWritesAddressesAsInetNtopAndKeepsOtherTexts)
{
    // The rows with a blank, a prefix or a NUL after the address must come back exactly as given.
    // "2001:DB8::5 x" keeps its capitals, which shows that no leading part is rewritten on its
    // own.
    const struct {
        std::string text;
        std::string canonical;
    } cases[] = {
        {"2001:DB8::5", "2001:db8::5"},
        {"2001:0db8:0:0:0:0:0:5", "2001:db8::5"},
        {"::FFFF:192.0.2.1", "::ffff:192.0.2.1"},
        {"192.0.2.10", "192.0.2.10"},
        {"", ""},
        {"2001:DB8::5 x", "2001:DB8::5 x"},
        {"2001:db8::5/64", "2001:db8::5/64"},
        {std::string("2001:DB8::5\0x", 13), std::string("2001:DB8::5\0x", 13)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.canonical, halvo::canonicalAddress(c.text)) << c.text;
}

struct EqualityCase {
    const char* a;
    const char* b;
    bool equal;
};

TEST(NetworkAddress, EqualityComparesFamilyAndAddressBytesButNotPrefix)
{
    const EqualityCase cases[] = {
        {"10.0.0.0/8", "10.0.0.0/16", true},
        {"2001:0db8::1/64", "2001:db8::1/128", true},
        {"[2001:db8::1]/64", "2001:DB8:0::1", true},
        {"10.0.0.1", "::ffff:10.0.0.1", false},
        {"10.0.0.1", "10.0.0.2", false},
        {"2001:db8::1", "2001:db8::2", false},
        // Matched by the IPv4 pattern but no addresses: both all zeros.
        {"300.1.1.1", "999.2.2.2", true},
        {"300.1.1.1", "0.0.0.0", true},
        // Hexadecimal words that are no IPv6 addresses compare as zeros too.
        {"cafe", "123", true},
        {"cafe", "::", true},
        {"localhost", "localhost", true},
        {"localhost", "LOCALHOST", false},
        {"localhost", "10.0.0.1", false},
    };
    for (const EqualityCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " == " + c.b);
        // Each pair is tried in both orders and through operator!=, so a comparison that favours
        // one side would show up.
        EXPECT_EQ(c.equal, parseNetworkAddress(c.a) == parseNetworkAddress(c.b));
        EXPECT_EQ(c.equal, parseNetworkAddress(c.b) == parseNetworkAddress(c.a));
        EXPECT_EQ(!c.equal, parseNetworkAddress(c.a) != parseNetworkAddress(c.b));
    }
}

TEST(NetworkAddress, PrintsTheMynetworksAndThePlainForms)
{
    struct {
        NetworkAddress address;
        const char* mynetworks;
        const char* plain;
    } const cases[] = {
        {NetworkAddress("2001:db8::1", 64), "[2001:db8::1]/64", "2001:db8::1/64"},
        {NetworkAddress("10.0.0.0", 8), "10.0.0.0/8", "10.0.0.0/8"},
        {NetworkAddress("192.0.2.1", 0), "192.0.2.1/0", "192.0.2.1/0"},
        {NetworkAddress("::", 65535), "[::]/65535", "::/65535"},
        {parseNetworkAddress("[::1]/128"), "[::1]/128", "::1/128"},
        {parseNetworkAddress("localhost"), "localhost", "localhost"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mynetworks, c.address.toString());
        EXPECT_EQ(c.plain, c.address.toPlainString());
    }
}

// The form Postfix takes in mynetworks: host bits cleared, in every
// family and at every prefix length, the loopback network included; what is
// no network of an address and a prefix stays as it is.
TEST(NetworkOf, ClearsTheHostBitsOfIpv4AndIpv6Networks)
{
    // Prefixes off a byte boundary test the bit loop: at /31 the last byte 255 loses its lowest
    // bit and becomes 254, and at /33 the group ffff keeps just its top bit and becomes 8000.
    // "2001:DB8:0:0:1::1" has host bits and is rewritten in lower case, while "2001:DB8::" has
    // none and keeps its capitals. The last three rows fail the range or address test and print as
    // given.
    struct {
        const char* address;
        std::uint16_t prefix;
        const char* network;
    } const cases[] = {
        {"192.0.2.5", 24, "192.0.2.0/24"},
        {"10.1.2.3", 8, "10.0.0.0/8"},
        {"198.51.100.9", 25, "198.51.100.0/25"},
        {"198.51.100.255", 31, "198.51.100.254/31"},
        {"127.0.0.1", 8, "127.0.0.0/8"},
        {"192.0.2.5", 32, "192.0.2.5/32"},
        {"192.0.2.0", 24, "192.0.2.0/24"},
        {"2001:db8::1", 64, "[2001:db8::]/64"},
        {"2001:DB8:0:0:1::1", 48, "[2001:db8::]/48"},
        {"2001:db8:ffff::", 33, "[2001:db8:8000::]/33"},
        {"::ffff:192.0.2.5", 120, "[::ffff:192.0.2.0]/120"},
        {"::1", 128, "[::1]/128"},
        // No host bits: the text as given.
        {"2001:DB8::", 32, "[2001:DB8::]/32"},
        // Not a network of an address: as given.
        {"192.0.2.5", 33, "192.0.2.5/33"},
        {"2001:db8::1", 129, "[2001:db8::1]/129"},
        {"999.0.2.5", 8, "999.0.2.5/8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.network, halvo::networkOf(c.address, c.prefix).toString()) << c.address << "/" << c.prefix;
}

TEST(NetworkOf, ClearsHostBitsOfNetworkListElementsOnly)
{
    struct {
        const char* element;
        const char* network;
    } const cases[] = {
        {"192.0.2.5/24", "192.0.2.0/24"},
        {"127.0.0.1/8", "127.0.0.0/8"},
        {"[2001:db8::1]/64", "[2001:db8::]/64"},
        {"[::ffff:127.0.0.1]/104", "[::ffff:127.0.0.0]/104"},
        {"10.0.0.0/8", "10.0.0.0/8"},
        {"192.0.2.5", "192.0.2.5"},
        {"2001:db8::1/64", "2001:db8::1/64"},
        {"[192.0.2.5]/24", "[192.0.2.5]/24"},
        {"!192.0.2.5/24", "!192.0.2.5/24"},
        {"192.0.2.5/", "192.0.2.5/"},
        {"192.0.2.5/+24", "192.0.2.5/+24"},
        {"192.0.2.5/0024", "192.0.2.5/0024"},
        {"192.0.2.5/40", "192.0.2.5/40"},
        {"hash:/etc/postfix/network_table", "hash:/etc/postfix/network_table"},
        {"/etc/postfix/networks", "/etc/postfix/networks"},
        {"[]/8", "[]/8"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.network, halvo::withoutHostBits(c.element)) << c.element;
}

TEST(IpNetwork, LoopbackNeedsTheWholePrefixText)
{
    EXPECT_TRUE(IpNetwork("127.0.0.1", 8).isLoopback());
    EXPECT_TRUE(IpNetwork("127.", 8).isLoopback());
    // Without the dot the text is too short to equal "127.", just as "1270.0.0.1" differs at the
    // fourth character.
    EXPECT_FALSE(IpNetwork("127", 8).isLoopback());
    EXPECT_FALSE(IpNetwork("1270.0.0.1", 8).isLoopback());
    // This method knows the IPv4 text only; ip_is_loopback is the one that also takes ::1.
    EXPECT_FALSE(IpNetwork("::1", 128).isLoopback());
}

TEST(Netmask, ConvertsBetweenPrefixAndDottedForm)
{
    // Each row is used in both directions. Prefix 0 needs the 64-bit shift in prefixToNetmask, and
    // 32 needs all the shifts netmaskToPrefix can make. Prefix 23 ends inside a byte: its third
    // byte is 254.
    const struct {
        std::uint16_t prefix;
        const char* netmask;
    } masks[] = {
        {0, "0.0.0.0"}, {1, "128.0.0.0"}, {8, "255.0.0.0"}, {23, "255.255.254.0"},
        {24, "255.255.255.0"}, {31, "255.255.255.254"}, {32, "255.255.255.255"},
    };
    for (const auto& m : masks) {
        SCOPED_TRACE(m.netmask);
        EXPECT_EQ(m.netmask, halvo::prefixToNetmask(IpNetwork("10.0.0.0", m.prefix)));
        EXPECT_EQ(m.prefix, halvo::netmaskToPrefix(m.netmask));
        EXPECT_EQ(m.prefix, IpNetwork("10.0.0.0", std::string(m.netmask)).prefixLength);
    }
    // The address is not consulted, so an IPv6 network gets a mask as well, with its 64 counted as
    // 32.
    EXPECT_EQ("255.255.255.255", halvo::prefixToNetmask(IpNetwork("::", 64)));
    // A mask with a hole counts up to its lowest set bit.
    EXPECT_EQ(24, halvo::netmaskToPrefix("255.0.255.0"));
    // The lowest set bit is bit 0, which takes 32 shifts to leave the value.
    EXPECT_EQ(32, halvo::netmaskToPrefix("0.0.0.1"));
    EXPECT_EQ(0, halvo::netmaskToPrefix("no mask"));
}

TEST(FormatDecimal, WritesDigitsEndingAtTheGivenEnd)
{
    // The values cover zero, which must still give one digit, a zero at the end and inside the
    // number, and the longest case of five digits.
    const std::uint16_t values[] = {0, 7, 10, 4096, 65535};
    for (std::uint16_t value : values) {
        // The marks reveal stray writes. end is the position of the literal's terminator, so even
        // 65535 leaves two marks before its first digit.
        char buffer[8] = "#######";
        char* const end = buffer + 7;
        char* const first = halvo::formatDecimal(value, end);
        // The text is built from the two pointers because formatDecimal writes no terminator.
        EXPECT_EQ(std::to_string(value), std::string(first, end));
        // The character before the first digit must still be a mark, so no extra zero or sign was
        // written.
        EXPECT_EQ('#', first[-1]);
    }
    EXPECT_EQ('0', halvo::hexDigit(0));
    // 9 and 10 stand on either side of the change from digits to letters.
    EXPECT_EQ('9', halvo::hexDigit(9));
    EXPECT_EQ('A', halvo::hexDigit(10));
    EXPECT_EQ('F', halvo::hexDigit(15));
}

TEST(ParseUShort, AcceptsBlanksAndPlusAndRejectsEverythingElse)
{
    // Close pairs mark the edges of the grammar: "+ " reads as 0 but "+" fails, and "42\v" passes
    // but "42 \v" does not. "-0" fails like any other minus sign although its value would fit, and
    // leading zeros are skipped over in "007".
    const struct {
        const char* text;
        bool ok;
        std::uint16_t value;
    } cases[] = {
        {" 42 ", true, 42},
        {"\t\r\n42\n", true, 42},
        {"+7", true, 7},
        {"+ \t7", true, 7},
        {" + 7 ", true, 7},
        {"0", true, 0},
        {"007", true, 7},
        {"65535", true, 65535},
        {"+ ", true, 0},
        {"42\v", true, 42},
        {"-1", false, 0},
        {"-0", false, 0},
        {"4a", false, 0},
        {"4 2", false, 0},
        {"42 \v", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {" +", false, 0},
        {"++7", false, 0},
        {"\v", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // The quotes make blanks at either end visible in the failure message.
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // No row expects 12345, so finding it afterwards proves that a failed parse left out
        // alone.
        std::uint16_t out = 12345;
        EXPECT_EQ(c.ok, halvo::parseUShort(c.text, out));
        EXPECT_EQ(c.ok ? c.value : 12345, out);
    }
}

TEST(ParseUShort, ValuesAbove65535FailWithErange)
{
    // "65536" fails on its last digit and "100000" on its sixth. "4294967296" is 2 to the 32nd and
    // would wrap to 0 in 32 bits, but it is stopped at the sixth digit, when 42949 already exceeds
    // the bound.
    const char* const tooLarge[] = {"65536", "65540", "99999", "100000", "4294967296"};
    for (const char* text : tooLarge) {
        SCOPED_TRACE(text);
        std::uint16_t out = 9;
        errno = 0;
        EXPECT_FALSE(halvo::parseUShort(text, out));
        EXPECT_EQ(ERANGE, errno);
        EXPECT_EQ(9, out);
    }
    std::uint16_t out = 0;
    errno = 0;
    // A syntax error leaves errno at 0, which is how a caller tells it from a range error.
    EXPECT_FALSE(halvo::parseUShort("12x", out));
    EXPECT_EQ(0, errno);
}

TEST(IpIsLoopback, KnowsIpv4Ipv6AndMappedLoopback)
{
    const struct {
        const char* text;
        int loopback;
    } cases[] = {
        {"127.0.0.1", 1}, {"127.255.0.9", 1}, {"127.", 1}, {"::1", 1},
        {"0:0:0:0:0:0:0:1", 1}, {"::ffff:127.1.2.3", 1}, {"::ffff:127.0.0.1", 1},
        {"128.0.0.1", 0}, {"::2", 0}, {"127", 0}, {"::ffff:128.0.0.1", 0},
        {"::127.0.0.1", 0}, {"localhost", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.loopback, ip_is_loopback(c.text));
    }
}

TEST(IpEqual, ComparesBytesWithinOneFamily)
{
    const struct {
        const char* a;
        const char* b;
        int equal;
    } cases[] = {
        {"10.0.0.1", "10.0.0.1", 1}, {"10.0.0.1", "10.0.0.2", 0},
        {"2001:db8::1", "2001:0DB8:0:0::1", 1}, {"2001:db8::1", "2001:db8::2", 0},
        {"10.0.0.1", "::ffff:10.0.0.1", 0}, {"300.0.0.1", "300.0.0.1", 0},
        {"localhost", "localhost", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        EXPECT_EQ(c.equal, ip_equal(c.a, c.b));
    }
}

TEST(IpPrefixMatch, ComparesLeadingBitsCappedAtTheFamilyWidth)
{
    // Third bytes 1 and 2 differ in their low two bits, so they match at /22 and not at /24; 1 and
    // 3 already differ at /23. db8 and db9 differ in the 32nd bit alone, which separates /31 from
    // /32. ::1 and ::2 share 126 bits. Lengths 200 and 999 count as 32 and 128, so they ask for
    // full equality, and length 0 still wants two valid addresses of one family.
    const struct {
        const char* a;
        const char* b;
        unsigned short prefix;
        int match;
    } cases[] = {
        {"192.168.1.10", "192.168.1.200", 24, 1},
        {"192.168.1.10", "192.168.2.10", 24, 0},
        {"192.168.1.10", "192.168.2.10", 22, 1},
        {"192.168.1.10", "192.168.3.10", 23, 0},
        {"10.0.0.1", "10.0.0.1", 32, 1},
        {"10.0.0.1", "10.0.0.2", 32, 0},
        {"10.0.0.1", "10.0.0.2", 200, 0},
        {"10.0.0.1", "10.0.0.1", 200, 1},
        {"10.0.0.1", "200.1.1.1", 0, 1},
        {"128.0.0.0", "0.0.0.0", 1, 0},
        {"2001:db8::1", "2001:db8:ffff::", 32, 1},
        {"2001:db8::1", "2001:db9::1", 32, 0},
        {"2001:db8::1", "2001:db9::1", 31, 1},
        {"2001:db8::1", "2001:db8::2", 128, 0},
        {"2001:db8::1", "2001:db8::2", 126, 1},
        {"2001:db8::1", "2001:db8::2", 999, 0},
        {"::", "ffff::", 0, 1},
        {"10.0.0.1", "::ffff:10.0.0.1", 0, 0},
        {"10.0.0.1", "nonsense", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b + " /" + std::to_string(c.prefix));
        EXPECT_EQ(c.match, ip_prefix_match(c.a, c.b, c.prefix));
    }
}

}  // namespace

// The 32-bit parser shares parseUShort's grammar; only its range differs.
TEST(ParseUnsigned, ReadsThirtyTwoBitsWithTheShortGrammar)
{
    // Leading zeros do not count towards the range, so "0004294967295" passes. "42949672950"
    // reaches the maximum after ten digits and is refused at the eleventh, before the
    // multiplication could wrap.
    const struct {
        const char* text;
        bool ok;
        unsigned value;
        int error;
    } cases[] = {
        {"24", true, 24, 0},
        {" \t24\r\n", true, 24, 0},
        {"+ 7 ", true, 7, 0},
        {"+  ", true, 0, 0},
        {"65536", true, 65536, 0},
        {"4294967295", true, 4294967295u, 0},
        {"0004294967295", true, 4294967295u, 0},
        {"4294967296", false, 0, ERANGE},
        {"42949672950", false, 0, ERANGE},
        {"", false, 0, 0},
        {"  ", false, 0, 0},
        {"+", false, 0, 0},
        {"-1", false, 0, 0},
        {"24x", false, 0, 0},
        {"2 4", false, 0, 0},
        {"abc", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        unsigned out = 12345;
        // Cleared for each row, since an ERANGE from an earlier row would otherwise remain and
        // spoil the check below.
        errno = 0;
        EXPECT_EQ(c.ok, halvo::parseUnsigned(c.text, out));
        EXPECT_EQ(c.ok ? c.value : 12345u, out);
        EXPECT_EQ(c.error, errno);
        // No row expects 32 as its value, so the fallback cannot be mistaken for a number that was
        // read.
        EXPECT_EQ(c.ok ? c.value : 32u, halvo::parseUnsignedOr(c.text, 32));
    }
}
