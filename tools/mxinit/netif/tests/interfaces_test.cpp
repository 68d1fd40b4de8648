// The host's addresses from the kernel, in a private network namespace
// (sandbox --net) with interfaces made here: dummy interfaces, or veth pairs
// where the kernel has no dummy driver (the peers carry only link-local
// addresses and must not appear). Also the ifconfig operations on them, with
// the interface configuration files of the private /etc.

#include "tools/mxinit/netif/Ifconfig.h"
#include "tools/mxinit/netif/InterfaceConfigFiles.h"
#include "tools/mxinit/netif/NetInterfaces.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/command_output.h"
#include "tests/support/text_files.h"

namespace {

using halvo::IpNetwork;
using halvo::NetInterface;
using text_files::command_output;
using text_files::read_file;

// Records a failure when the command exits with anything but 0. ASSERT_EQ returns from this
// function only, so the test goes on after a failed command; the macro also needs the function to
// return void.
void sh(const std::string& command)
{
    ASSERT_EQ(0, std::system(command.c_str())) << command;
}

// A new interface that is up; IPv6 addresses are usable at once (no DAD).
void addInterface(const std::string& name)
{
    // The peer of a veth pair must be up too, or the interface would have no carrier.
    sh("ip link add " + name + " type dummy 2>/dev/null || "
       "{ ip link add " + name + " type veth peer name " + name + "-p && ip link set " + name + "-p up; }");
    // Set before the link comes up, so that it also covers the link-local address the kernel
    // assigns then.
    sh("sysctl -qw net.ipv6.conf." + name + ".accept_dad=0");
    sh("ip link set " + name + " up");
}

// Deleting one end of a veth pair deletes the other as well. A missing interface is not an error
// here.
void removeInterface(const std::string& name)
{
    std::system(("ip link del " + name + " 2>/dev/null").c_str());
}

// One line per interface: "name: v4 v4 | v6 v6".
std::string shown(const std::vector<NetInterface>& interfaces)
{
    std::string text;
    for (const NetInterface& interface : interfaces) {
        text += interface.name + ":";
        for (const IpNetwork& n : interface.ipv4)
            text += " " + n.toString();
        text += " |";
        for (const IpNetwork& n : interface.ipv6)
            text += " " + n.toString();
        text += "\n";
    }
    return text;
}

TEST(Interfaces, ListsGlobalPermanentAddressesPerInterfaceInNameOrder)
{
    addInterface("venet0");
    addInterface("eth1");
    addInterface("eth0");
    addInterface("empty0");
    // Turns on temporary addresses for eth0, which the mngtmpaddr address below needs.
    sh("sysctl -qw net.ipv6.conf.eth0.use_tempaddr=2");
    sh("ip addr add 192.0.2.10/24 dev eth0");
    sh("ip addr add 192.0.2.11/24 dev eth0 label eth0:1");
    sh("ip addr add 192.0.2.12/24 dev eth0 label eth0:1");
    sh("ip addr add 192.0.2.13/24 dev eth0 label eth0:3");
    sh("ip addr add 203.0.113.5/25 dev eth0");
    sh("ip addr add 10.20.30.40/8 dev eth0 scope link");
    sh("ip -6 addr add 2001:db8::10/64 dev eth0");
    // A template of privacy addresses: the kernel adds a temporary one.
    sh("ip -6 addr add 2001:db8:1::1/64 dev eth0 mngtmpaddr");
    sh("ip -6 addr add 2001:db8:2::1/64 dev eth0 valid_lft 300 preferred_lft 300");
    sh("ip -6 addr add ::2/128 dev eth0");
    sh("ip addr add 198.51.100.7/24 dev eth1");
    sh("ip -6 addr add 2001:db8:5::1/64 dev venet0");
    sh("ip -6 addr add ::2/128 dev empty0");
    // The cases the list must leave out are really there.
    const std::string shownByIp = command_output("ip -o addr show");
    ASSERT_NE(std::string::npos, shownByIp.find("temporary")) << shownByIp;
    ASSERT_NE(std::string::npos, shownByIp.find("2001:db8:2::1/64 scope global dynamic")) << shownByIp;
    ASSERT_NE(std::string::npos, shownByIp.find("inet6 ::2/128 scope global")) << shownByIp;
    ASSERT_NE(std::string::npos, shownByIp.find("inet6 fe80::")) << shownByIp;
    ASSERT_NE(std::string::npos, shownByIp.find("inet 127.0.0.1/8 scope host")) << shownByIp;

    // IPv6 addresses come newest first: 2001:db8:1::1 was added after 2001:db8::10.
    EXPECT_EQ("eth0: 192.0.2.10/24 203.0.113.5/25 192.0.2.11/24 192.0.2.13/24 | 2001:db8:1::1/64 2001:db8::10/64\n"
              "eth1: 198.51.100.7/24 |\n"
              "venet0: | 2001:db8:5::1/64\n",
              shown(halvo::listInterfaces()));

    // The tests share one network namespace, and OnlyLoopbackGivesAnEmptyList expects no interface
    // of another test in it.
    for (const char* name : {"venet0", "eth1", "eth0", "empty0"})
        removeInterface(name);
}

// On a point-to-point address the kernel reports the peer as IFA_ADDRESS;
// the host's own end is what the list (and so mynetworks) must hold.
TEST(Interfaces, PointToPointAddressesGiveTheLocalEndNotThePeer)
{
    addInterface("ptp0");
    sh("ip addr add 10.1.1.1 peer 192.0.2.99/32 dev ptp0");
    sh("ip -6 addr add 2001:db8:9::1 peer 2001:db8:9::99/128 dev ptp0");
    const std::string shownByIp = command_output("ip -o addr show dev ptp0");
    ASSERT_NE(std::string::npos, shownByIp.find("inet 10.1.1.1 peer 192.0.2.99/32")) << shownByIp;
    ASSERT_NE(std::string::npos, shownByIp.find("inet6 2001:db8:9::1 peer 2001:db8:9::99/128")) << shownByIp;

    EXPECT_EQ("ptp0: 10.1.1.1/32 | 2001:db8:9::1/128\n", shown(halvo::listInterfaces()));
    removeInterface("ptp0");
}

TEST(Interfaces, OnlyLoopbackGivesAnEmptyList)
{
    EXPECT_EQ("", shown(halvo::listInterfaces()));
}

// 2000 IPv4 and 600 IPv6 addresses make an answer of well over 100 kB in
// many datagrams: all of them come back, in the kernel's order.
TEST(Interfaces, ReadsAnAnswerOfAnySize)
{
    addInterface("bulk0");
    const std::string batch = "/tmp/bulk-addresses";
    {
        // The inner block closes the file before ip reads it.
        std::ofstream out(batch);
        for (int i = 0; i < 2000; ++i)
            out << "addr add 10.1." << i / 250 << "." << i % 250 + 1 << "/32 dev bulk0\n";
        for (int i = 0; i < 600; ++i)
            out << "addr add 2001:db8:77::" << std::hex << i + 1 << std::dec << "/128 dev bulk0\n";
    }
    sh("ip -batch " + batch);

    const std::vector<NetInterface> interfaces = halvo::listInterfaces();
    ASSERT_EQ(1u, interfaces.size());
    EXPECT_EQ("bulk0", interfaces[0].name);
    ASSERT_EQ(2000u, interfaces[0].ipv4.size());
    for (int i = 0; i < 2000; ++i) {
        const std::string expected = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "/32";
        ASSERT_EQ(expected, interfaces[0].ipv4[i].toString()) << i;
    }
    ASSERT_EQ(600u, interfaces[0].ipv6.size());
    // The kernel reports IPv6 addresses newest first.
    for (int i = 0; i < 600; ++i) {
        std::ostringstream expected;
        // i = 0 expects 2001:db8:77::258, the last one added (600 is 258 in hexadecimal), and i =
        // 599 expects 2001:db8:77::1.
        expected << "2001:db8:77::" << std::hex << 600 - i << "/128";
        ASSERT_EQ(expected.str(), interfaces[0].ipv6[i].toString()) << i;
    }
    removeInterface("bulk0");
}

class IfconfigOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/etc/sysconfig/network-scripts", 0755);
        addInterface("eth0");
        sh("ip addr add 192.0.2.10/24 dev eth0");
    }
    void TearDown() override
    {
        removeInterface("eth0");
        std::system("rm -f /etc/sysconfig/network-scripts/ifcfg-*");
    }

    // Asks the kernel afresh on each call; the text is empty when eth0 has no address to list.
    static std::string eth0()
    {
        for (const NetInterface& interface : halvo::listInterfaces())
            if (interface.name == "eth0")
                return shown({interface});
        return "";
    }
};

TEST_F(IfconfigOperations, AliasesTakeTheFirstFreeNumberAndComeAndGoWithTheirFiles)
{
    sh("ip addr add 192.0.2.21/24 dev eth0 label eth0:1");
    sh("ip addr add 192.0.2.23/24 dev eth0 label eth0:3");
    halvo::addIPv4Alias("eth0", IpNetwork("192.0.2.22", 24));
    EXPECT_EQ("eth0: 192.0.2.10/24 192.0.2.21/24 192.0.2.22/24 192.0.2.23/24 |\n", eth0());
    EXPECT_NE(std::string::npos, command_output("ip -o -4 addr show dev eth0").find("192.0.2.22/24 brd 192.0.2.255 scope global secondary eth0:2"));
    EXPECT_EQ("DEVICE=\"eth0:2\"\nIPADDR=\"192.0.2.22\"\nNETMASK=\"255.255.255.0\"\n",
              read_file("/etc/sysconfig/network-scripts/ifcfg-eth0:2"));

    // eth0:1 was made with ip and has no file, so the removal must also work without one. The file
    // of eth0:2 stays.
    halvo::removeIPv4Address("192.0.2.21");
    EXPECT_EQ("eth0: 192.0.2.10/24 192.0.2.22/24 192.0.2.23/24 |\n", eth0());
    struct stat status;
    EXPECT_NE(0, stat("/etc/sysconfig/network-scripts/ifcfg-eth0:1", &status));
    EXPECT_EQ(0, stat("/etc/sysconfig/network-scripts/ifcfg-eth0:2", &status));
}

// The messages are compared to the letter: the one for an unknown IPv4 address ends with a full
// stop, the IPv6 one does not. Text that is no address at all is reported as not configured.
TEST_F(IfconfigOperations, RefusalsChangeNothing)
{
    struct Case {
        const char* what;
        std::function<void()> operation;
        const char* message;
    } cases[] = {
        {"primary address", [] { halvo::removeIPv4Address("192.0.2.10"); }, "192.0.2.10: cannot delete main IP on interface"},
        {"unknown IPv4 address", [] { halvo::removeIPv4Address("192.0.2.99"); }, "192.0.2.99: not configured."},
        {"unknown interface", [] { halvo::addIPv4Alias("eth7", IpNetwork("192.0.2.30", 24)); }, "eth7: no such network interface."},
        {"unknown IPv6 address", [] { halvo::removeIPv6Address("2001:db8::99"); }, "2001:db8::99: not configured"},
        {"no IPv6 address at all", [] { halvo::removeIPv6Address("not-an-address"); }, "not-an-address: not configured"},
    };
    const std::string before = eth0();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.operation();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        EXPECT_EQ(before, eth0());
    }
}

TEST_F(IfconfigOperations, IPv6AddressesComeAndGoWithTheConfigurationFile)
{
    const std::string file = "/etc/sysconfig/network-scripts/ifcfg-eth0";
    std::ofstream(file) << "DEVICE=eth0\nIPV6ADDR=2001:db8::1/64\n";
    // The file and the interface start out with the same address, because the operations change
    // both.
    sh("ip -6 addr add 2001:db8::1/64 dev eth0");
    halvo::addIPv6Address("eth0", IpNetwork("2001:db8::2", 64));
    EXPECT_EQ("eth0: 192.0.2.10/24 | 2001:db8::2/64 2001:db8::1/64\n", eth0());
    EXPECT_EQ("DEVICE=eth0\nIPV6ADDR=2001:db8::1/64\nIPV6ADDR_SECONDARIES=\"2001:db8::2/64\"\n", read_file(file));

    // Another spelling of 2001:db8::1, found by value. In the file the remaining secondary moves
    // up to IPV6ADDR and its own line goes.
    halvo::removeIPv6Address("2001:db8:0::1");
    EXPECT_EQ("eth0: 192.0.2.10/24 | 2001:db8::2/64\n", eth0());
    EXPECT_EQ("DEVICE=eth0\nIPV6ADDR=2001:db8::2/64\n", read_file(file));

    try {
        // The link-local address does not count, so 2001:db8::2 is the last one.
        halvo::removeIPv6Address("2001:db8::2");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("2001:db8::2: cannot remove last address from eth0", e.what());
    }
}

TEST(RunIfconfig, ReportsTheCommandAndItsEnd)
{
    try {
        halvo::runIfconfig({"no-such-interface0", "up"});
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("/sbin/ifconfig no-such-interface0 up exited with non-zero status 255", e.what());
    }

    // Stand-ins in the private /usr for the ends the real one does not show.
    sh("cp -p /sbin/ifconfig /tmp/ifconfig.real");
    // script takes the place of /sbin/ifconfig, and message is the expected exception text, empty
    // when nothing may be thrown. kill with $$ ends the shell itself by SIGTERM, which is signal
    // 15.
    struct Case {
        const char* script;
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {"#!/bin/sh\nexit 0\n", {"eth0", "a b"}, ""},
        {"#!/bin/sh\nexit 3\n", {"eth0", "down"}, "/sbin/ifconfig eth0 down exited with non-zero status 3"},
        {"#!/bin/sh\nkill -TERM $$\n", {"eth0:1", "down"}, "/sbin/ifconfig eth0:1 down killed with signal 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // The unnamed stream closes at the end of the statement, so install copies the complete
        // script.
        std::ofstream("/tmp/ifconfig.stand-in") << c.script;
        sh("install -m 755 /tmp/ifconfig.stand-in /sbin/ifconfig");
        std::string message;
        try {
            halvo::runIfconfig(c.words);
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(c.message, message);
    }
    sh("cp -p /tmp/ifconfig.real /sbin/ifconfig");
}

}  // namespace
