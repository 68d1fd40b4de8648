// The reader of RTM_GETADDR datagrams on datagrams built here: where the
// dump ends, what is kept, and what is refused or skipped without reading
// outside the datagram.

#include "tools/mxinit/netif/NetlinkAddressDump.h"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using halvo::InterfaceAddressMap;
using halvo::netlink::AddressDumpReader;

typedef std::vector<unsigned char> Bytes;

// Fills up to the 4-byte boundary at which netlink expects the next attribute or message. A label
// "if2:7" with its NUL makes an attribute of 4 + 6 = 10 bytes, which takes 12 in the message.
void pad(Bytes& bytes)
{
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

void appendAttribute(Bytes& message, unsigned short type, const void* data, size_t size)
{
    rtattr attribute;
    // The length counts the attribute header and the payload but not the padding added below, so a
    // reader has to round it up to find the next attribute.
    attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    attribute.rta_type = type;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&attribute);
    message.insert(message.end(), raw, raw + sizeof attribute);
    const unsigned char* payload = static_cast<const unsigned char*>(data);
    message.insert(message.end(), payload, payload + size);
    pad(message);
}

// One address as a row of test data. index and label are set apart from each other, so a row can
// carry a label that has nothing to do with the name nameOf makes of the index.
struct Address {
    int family;
    std::string text;
    unsigned char prefix;
    unsigned char flags;
    unsigned char scope;
    unsigned index;
    std::string label;  // "-" for none
};

// Lays out header, ifaddrmsg and attributes as in one RTM_NEWADDR message. The 16 bytes of the
// header stay zero until the end, because the total length is known only after the attributes: an
// IPv4 address without a label gives 16 + 8 + 8 = 32 bytes.
Bytes addressMessage(const Address& a)
{
    Bytes message(NLMSG_LENGTH(sizeof(ifaddrmsg)), 0);
    ifaddrmsg info;
    std::memset(&info, 0, sizeof info);
    info.ifa_family = static_cast<unsigned char>(a.family);
    info.ifa_prefixlen = a.prefix;
    info.ifa_flags = a.flags;
    info.ifa_scope = a.scope;
    info.ifa_index = a.index;
    std::memcpy(message.data() + NLMSG_LENGTH(0), &info, sizeof info);
    unsigned char bytes[16];
    EXPECT_EQ(1, inet_pton(a.family, a.text.c_str(), bytes));
    appendAttribute(message, IFA_ADDRESS, bytes, a.family == AF_INET ? 4 : 16);
    if (a.label != "-")
        appendAttribute(message, IFA_LABEL, a.label.c_str(), a.label.size() + 1);
    nlmsghdr header;
    std::memset(&header, 0, sizeof header);
    header.nlmsg_len = static_cast<__u32>(message.size());
    header.nlmsg_type = RTM_NEWADDR;
    header.nlmsg_flags = NLM_F_MULTI;
    std::memcpy(message.data(), &header, sizeof header);
    return message;
}

// A header and four zero bytes, 20 in all. That is enough for NLMSG_DONE, and as RTM_NEWADDR it
// falls short of the 24 that a header and an ifaddrmsg need.
Bytes controlMessage(unsigned short type)
{
    Bytes message(NLMSG_LENGTH(sizeof(int)), 0);
    nlmsghdr header;
    std::memset(&header, 0, sizeof header);
    header.nlmsg_len = static_cast<__u32>(message.size());
    header.nlmsg_type = type;
    std::memcpy(message.data(), &header, sizeof header);
    return message;
}

// Needs no padding between the messages, since each builder returns a multiple of 4 bytes.
Bytes joined(const std::vector<Bytes>& messages)
{
    Bytes datagram;
    for (const Bytes& message : messages)
        datagram.insert(datagram.end(), message.begin(), message.end());
    return datagram;
}

// A namer that has a name for every index, so the tests using it do not depend on the host's
// interfaces. Index 2 gives "if2".
std::string nameOf(unsigned index)
{
    return "if" + std::to_string(index);
}

// The map as one text: "name|v4...|aliases...|v6..." per interface.
std::string shown(const InterfaceAddressMap& interfaces)
{
    std::string text;
    for (const auto& entry : interfaces) {
        text += entry.first + "|";
        for (const auto& n : entry.second.ipv4)
            text += n.toString() + " ";
        text += "|";
        for (const auto& alias : entry.second.aliases)
            text += alias.first + "=" + alias.second.toString() + " ";
        text += "|";
        for (const auto& n : entry.second.ipv6)
            text += n.toString() + " ";
        text += "\n";
    }
    return text;
}

const unsigned char kPermanent = IFA_F_PERMANENT;

TEST(DumpReader, KeepsGlobalAddressesAndSortsThemByKindAndInterface)
{
    const std::vector<Address> addresses = {
        {AF_INET, "192.0.2.1", 24, kPermanent, RT_SCOPE_UNIVERSE, 2, "if2"},
        {AF_INET, "127.0.0.1", 8, kPermanent, RT_SCOPE_HOST, 1, "lo"},
        {AF_INET, "192.0.2.3", 24, kPermanent, RT_SCOPE_UNIVERSE, 2, "if2:7"},
        {AF_INET, "192.0.2.4", 24, kPermanent, RT_SCOPE_UNIVERSE, 2, "if2:7"},
        {AF_INET, "192.0.2.5", 24, kPermanent, RT_SCOPE_UNIVERSE, 2, "if2:10"},
        {AF_INET, "198.51.100.1", 32, kPermanent, RT_SCOPE_UNIVERSE, 2, "-"},
        {AF_INET, "10.9.9.9", 8, kPermanent, RT_SCOPE_LINK, 3, "if3"},
        {AF_INET6, "2001:db8::1", 64, kPermanent, RT_SCOPE_UNIVERSE, 3, "-"},
        {AF_INET6, "2001:db8::2", 64, 0, RT_SCOPE_UNIVERSE, 3, "-"},
        {AF_INET6, "2001:db8::3", 64, kPermanent | IFA_F_TEMPORARY, RT_SCOPE_UNIVERSE, 3, "-"},
        {AF_INET6, "::2", 128, kPermanent, RT_SCOPE_UNIVERSE, 3, "-"},
        {AF_INET6, "fe80::1", 64, kPermanent, RT_SCOPE_LINK, 3, "-"},
        {AF_INET6, "2001:db8::4", 64, kPermanent | IFA_F_NODAD, RT_SCOPE_UNIVERSE, 3, "-"},
        {AF_INET6, "::1", 128, kPermanent, RT_SCOPE_HOST, 1, "-"},
        {AF_INET6, "::2", 128, kPermanent, RT_SCOPE_UNIVERSE, 4, "-"},
    };
    std::vector<Bytes> messages;
    for (const Address& a : addresses)
        messages.push_back(addressMessage(a));
    messages.push_back(controlMessage(NLMSG_DONE));

    InterfaceAddressMap interfaces;
    AddressDumpReader reader(interfaces, nameOf);
    const Bytes datagram = joined(messages);
    EXPECT_TRUE(reader.readDatagram(datagram.data(), datagram.size()));
    // The alias key is the label's text after the colon, and "10" stands before "7" because the
    // keys sort as text. An IPv4 address without a label counts as a plain address of its
    // interface.
    EXPECT_EQ("if2|192.0.2.1/24 198.51.100.1/32 |10=192.0.2.5/24 7=192.0.2.3/24 |\n"
              "if3|||2001:db8::1/64 2001:db8::4/64 \n",
              shown(interfaces));
}

TEST(DumpReader, EndsAtTheDoneMessageWhereverItStands)
{
    const Bytes a = addressMessage({AF_INET, "192.0.2.1", 24, kPermanent, RT_SCOPE_UNIVERSE, 1, "-"});
    const Bytes b = addressMessage({AF_INET, "192.0.2.2", 24, kPermanent, RT_SCOPE_UNIVERSE, 1, "-"});
    const Bytes late = addressMessage({AF_INET, "192.0.2.99", 24, kPermanent, RT_SCOPE_UNIVERSE, 1, "-"});
    const Bytes done = controlMessage(NLMSG_DONE);
    // One reader gets the datagrams in order and adds to one map. ends holds the expected return
    // value for each datagram, so both vectors need the same length.
    struct Case {
        const char* what;
        std::vector<Bytes> datagrams;
        std::vector<bool> ends;
        std::string result;
    } cases[] = {
        {"done alone in the last datagram", {joined({a, b}), done}, {false, true}, "if1|192.0.2.1/24 192.0.2.2/24 ||\n"},
        {"done after the last addresses", {a, joined({b, done})}, {false, true}, "if1|192.0.2.1/24 192.0.2.2/24 ||\n"},
        {"done in the middle: the rest is not read", {joined({a, done, late})}, {true}, "if1|192.0.2.1/24 ||\n"},
        {"done first", {joined({done, a})}, {true}, ""},
        {"a datagram of addresses only does not end the dump", {joined({a, b})}, {false}, "if1|192.0.2.1/24 192.0.2.2/24 ||\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceAddressMap interfaces;
        AddressDumpReader reader(interfaces, nameOf);
        for (size_t i = 0; i < c.datagrams.size(); ++i)
            EXPECT_EQ(c.ends[i], reader.readDatagram(c.datagrams[i].data(), c.datagrams[i].size()));
        EXPECT_EQ(c.result, shown(interfaces));
    }
}

// Two kinds of refusal: a first header that does not fit the datagram, and an NLMSG_ERROR message,
// be it first or after good addresses. Only the exception is checked, not what the map holds by
// then.
TEST(DumpReader, RefusesDatagramsWithoutAValidFirstHeaderOrWithAnError)
{
    const Bytes a = addressMessage({AF_INET, "192.0.2.1", 24, kPermanent, RT_SCOPE_UNIVERSE, 1, "-"});
    Bytes shortLength = a;
    // nlmsg_len is the first four bytes, lowest byte first on a little-endian host. 15 is one less
    // than the 16 bytes of a header.
    shortLength[0] = 15, shortLength[1] = shortLength[2] = shortLength[3] = 0;
    Bytes longLength = a;
    // Claims 32 + 4 = 36 bytes in a datagram of 32.
    longLength[0] = static_cast<unsigned char>(a.size() + 4);
    struct Case {
        const char* what;
        Bytes datagram;
    } cases[] = {
        {"empty", Bytes()},
        {"shorter than a header", Bytes(a.begin(), a.begin() + 15)},
        {"first length below a header", shortLength},
        {"first length beyond the datagram", longLength},
        {"an error message first", controlMessage(NLMSG_ERROR)},
        {"an error message after addresses", joined({a, controlMessage(NLMSG_ERROR)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterfaceAddressMap interfaces;
        AddressDumpReader reader(interfaces, nameOf);
        try {
            reader.readDatagram(c.datagram.data(), c.datagram.size());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Incorrect format of RTM_GETADDR request response", e.what());
        }
    }
}

// The good message stands behind three that are skipped, so its address in the result shows that
// the walk goes on after each of them.
TEST(DumpReader, SkipsMessagesAndAttributesThatDoNotFit)
{
    const Bytes good = addressMessage({AF_INET, "192.0.2.1", 24, kPermanent, RT_SCOPE_UNIVERSE, 1, "-"});
    // An attribute whose length runs past the message: the address is not
    // taken.
    Bytes overlong = addressMessage({AF_INET, "192.0.2.2", 24, kPermanent, RT_SCOPE_UNIVERSE, 1, "-"});
    // Byte 24 is the low byte of the first attribute's rta_len, and only 8 bytes are left there.
    overlong[NLMSG_LENGTH(sizeof(ifaddrmsg))] = 200;
    // An IPv6 address attribute of IPv4 size.
    Bytes wrongSize = addressMessage({AF_INET, "192.0.2.3", 24, kPermanent, RT_SCOPE_UNIVERSE, 1, "-"});
    // Byte 16 is ifa_family; the attribute behind it keeps its 4 bytes, where IPv6 wants 16.
    wrongSize[NLMSG_LENGTH(0)] = AF_INET6;
    // A message too short for its ifaddrmsg.
    Bytes truncated = controlMessage(RTM_NEWADDR);
    // A later message whose length runs past the datagram ends the walk.
    Bytes cut = addressMessage({AF_INET, "192.0.2.4", 24, kPermanent, RT_SCOPE_UNIVERSE, 1, "-"});
    // Claims 32 + 40 = 72 bytes where 32 + 20 = 52 remain.
    cut[0] = static_cast<unsigned char>(cut.size() + 40);

    InterfaceAddressMap interfaces;
    AddressDumpReader reader(interfaces, nameOf);
    const Bytes datagram = joined({overlong, wrongSize, truncated, good, cut, controlMessage(NLMSG_DONE)});
    // False, because the NLMSG_DONE message stands behind the one that ended the walk and is not
    // reached.
    EXPECT_FALSE(reader.readDatagram(datagram.data(), datagram.size()));
    EXPECT_EQ("if1|192.0.2.1/24 ||\n", shown(interfaces));
}

// With the real namer, on an index that no host can have: the kernel numbers
// interfaces from 1 and keeps 0 for "no interface".
TEST(DumpReader, AFailedNameLookupEndsTheDump)
{
    const Bytes datagram = joined({addressMessage({AF_INET, "192.0.2.1", 24, kPermanent, RT_SCOPE_UNIVERSE, 0, "-"}),
                                   controlMessage(NLMSG_DONE)});
    InterfaceAddressMap interfaces;
    AddressDumpReader reader(interfaces, halvo::netlink::interfaceNameOfIndex);
    try {
        reader.readDatagram(datagram.data(), datagram.size());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        // ENXIO is what if_indextoname sets for an unknown index.
        EXPECT_EQ(std::string("Fail to detect interface name by index: ") + strerror(ENXIO), e.what());
    }
}

}  // namespace
