// The interface configuration files, in the sandbox's private /etc.

#include "tools/mxinit/netif/InterfaceConfigFiles.h"

#include <dirent.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/text_files.h"

namespace {

using halvo::IpNetwork;
using text_files::read_file;

const std::string kDirectory = "/etc/sysconfig/network-scripts";

// What the error routine printed on stderr while the call ran.
template <class Call>
std::string stderrOf(Call call)
{
    // Text still buffered goes out first, so that the capture holds only what the call prints. The
    // call must not throw: the capture would stay open, and gtest allows one at a time.
    fflush(stderr);
    testing::internal::CaptureStderr();
    call();
    return testing::internal::GetCapturedStderr();
}

// The names in the directory other than . and ..
std::vector<std::string> entries(const std::string& directory)
{
    // A directory that cannot be opened gives an empty list, the same as an empty one. The names
    // come in the order of readdir, so a caller that expects several has to sort them.
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    closedir(dir);
    return names;
}

// Each test starts with no configuration files and without /etc/SuSE-release, whose presence
// changes what writeAliasIfcfg writes. The state is cleared before a test rather than after it, so
// a test that broke off does not disturb the next.
class InterfaceFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdir makes no parent directories, so /etc/sysconfig must exist.
        mkdir(kDirectory.c_str(), 0755);
        std::system(("rm -f " + kDirectory + "/*").c_str());
        unlink("/etc/SuSE-release");
    }
};

// The value is what follows the first '=', whatever the key, less its quotes; runs of blanks and
// tabs separate the entries. An entry needs exactly one slash, but its two sides need not make
// sense: "a" passes as an address, and the prefixes x, 70000 and the empty one become 0.
TEST(ParseIPv6List, ReadsTheEntriesOfALine)
{
    struct Case {
        const char* line;
        std::string result;  // entries joined by blanks, or the error
    } cases[] = {
        {"IPV6ADDR_SECONDARIES=\"2001:db8::1/64 2001:db8::2/48\"\n", "2001:db8::1/64 2001:db8::2/48"},
        {"IPV6ADDR_SECONDARIES='  a/1 \t\t b/2  '\n", "a/1 b/2"},
        {"IPV6ADDR_SECONDARIES=a/x b/70000 c/", "a/0 b/0 c/0"},
        {"IPV6ADDR_SECONDARIES=\"\"", ""},
        {"IPV6ADDR_SECONDARIES", ""},
        {"KEY=a=b/1", "a=b/1"},
        {"IPV6ADDR_SECONDARIES=\"2001:db8::1\"", "error: 2001:db8::1: cannot parse IPv6 address"},
        {"IPV6ADDR_SECONDARIES=\"a/1 b/2/3\"", "error: b/2/3: cannot parse IPv6 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<IpNetwork> networks;
        std::string result;
        try {
            halvo::parseIPv6List(c.line, networks);
            for (const IpNetwork& n : networks)
                result += (result.empty() ? "" : " ") + n.toString();
        } catch (const std::runtime_error& e) {
            // On an error only the message is compared, not the entries read before the bad one.
            result = std::string("error: ") + e.what();
        }
        EXPECT_EQ(c.result, result);
    }
}

// A prefix of 25 gives the netmask 255.255.255.128. The second write replaces the whole file and
// adds the STARTMODE line, because /etc/SuSE-release exists by then.
TEST_F(InterfaceFiles, AliasFileHoldsDeviceAddressAndNetmask)
{
    halvo::writeAliasIfcfg("eth0:2", IpNetwork("192.0.2.5", 25));
    const std::string path = kDirectory + "/ifcfg-eth0:2";
    EXPECT_EQ("DEVICE=\"eth0:2\"\nIPADDR=\"192.0.2.5\"\nNETMASK=\"255.255.255.128\"\n", read_file(path));
    struct stat status;
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);
    // A new file is expected to belong to root, so the test has to run as root.
    EXPECT_EQ(0u, status.st_uid);

    std::ofstream("/etc/SuSE-release") << "SUSE\n";
    halvo::writeAliasIfcfg("eth0:2", IpNetwork("192.0.2.6", 24));
    EXPECT_EQ("DEVICE=\"eth0:2\"\nIPADDR=\"192.0.2.6\"\nNETMASK=\"255.255.255.0\"\nSTARTMODE='onboot'\n",
              read_file(path));

    halvo::removeAliasIfcfg("eth0:2");
    EXPECT_TRUE(entries(kDirectory).empty());
    // Removing a file that is already gone must not throw.
    halvo::removeAliasIfcfg("eth0:2");

    try {
        // The slashes turn the name into a path through directories that do not exist, hence
        // ENOENT.
        halvo::writeAliasIfcfg("no/such/dir", IpNetwork("192.0.2.6", 24));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(kDirectory + "/ifcfg-no/such/dir: " + strerror(ENOENT), e.what());
    }
}

// A new network goes in front of the old secondaries, and a rewritten line has single blanks
// between its entries. Removal compares addresses and not text, so b:0::1 finds b::1/64. When the
// main address goes, the first secondary moves up into IPV6ADDR, without the quotes. Other lines,
// such as DEVICE and ONBOOT, stay as they are.
TEST_F(InterfaceFiles, IPv6EditsOfTheInterfaceFile)
{
    // message is what the call must print on stderr: in these cases a refused edit is reported
    // there and not thrown, and before equals after.
    struct Case {
        const char* what;
        bool add;
        const char* argument;  // network to add or address to remove
        std::string before;
        std::string after;
        std::string message;
    } cases[] = {
        {"add to a file without secondaries", true, "2001:db8::9/64",
         "DEVICE=eth0\nIPV6ADDR=2001:db8::1/64\n",
         "DEVICE=eth0\nIPV6ADDR=2001:db8::1/64\nIPV6ADDR_SECONDARIES=\"2001:db8::9/64\"\n", ""},
        {"add before the old secondaries", true, "2001:db8::9/64",
         "IPV6ADDR_SECONDARIES=\"a::1/64  b::2/48\"\nONBOOT=yes\n",
         "IPV6ADDR_SECONDARIES=\"2001:db8::9/64 a::1/64 b::2/48\"\nONBOOT=yes\n", ""},
        {"an empty secondaries line is kept and one appended", true, "c::3/64",
         "IPV6ADDR_SECONDARIES=\"\"\n", "IPV6ADDR_SECONDARIES=\"\"\nIPV6ADDR_SECONDARIES=\"c::3/64\"\n", ""},
        {"add with a line that does not parse", true, "c::3/64",
         "IPV6ADDR_SECONDARIES=\"a::1\"\n", "IPV6ADDR_SECONDARIES=\"a::1\"\n", "a::1: cannot parse IPv6 address\n"},
        {"remove the main address: the first secondary takes its place", false, "2001:db8::1",
         "DEVICE=eth0\nIPV6ADDR=\"2001:db8::1/64\"\nIPV6ADDR_SECONDARIES=\"a::1/64 b::1/64\"\n",
         "DEVICE=eth0\nIPV6ADDR=a::1/64\nIPV6ADDR_SECONDARIES=\"b::1/64\"\n", ""},
        {"remove a secondary, written as another text", false, "b:0::1",
         "IPV6ADDR=2001:db8::1/64\nIPV6ADDR_SECONDARIES=\"a::1/64 b::1/64\"\n",
         "IPV6ADDR=2001:db8::1/64\nIPV6ADDR_SECONDARIES=\"a::1/64\"\n", ""},
        {"remove the last secondary drops its line", false, "a::1",
         "IPV6ADDR=2001:db8::1/64\nIPV6ADDR_SECONDARIES=\"a::1/64\"\nX=1\n", "IPV6ADDR=2001:db8::1/64\nX=1\n", ""},
        {"the last address stays, with a message", false, "2001:db8::1",
         "IPV6ADDR=2001:db8::1/64\n", "IPV6ADDR=2001:db8::1/64\n", "Cannot remove last IPv6 address 2001:db8::1\n"},
        {"two secondaries lines are written as one", false, "a::1",
         "IPV6ADDR_SECONDARIES=\"a::1/64 b::1/64\"\nIPV6ADDR_SECONDARIES=\"c::1/64\"\n",
         "IPV6ADDR_SECONDARIES=\"b::1/64 c::1/64\"\n", ""},
        {"an address nobody has changes nothing", false, "f::1",
         "IPV6ADDR=a::1/64\nIPV6ADDR_SECONDARIES=\"b::1/64\"\n", "IPV6ADDR=a::1/64\nIPV6ADDR_SECONDARIES=\"b::1/64\"\n",
         ""},
    };
    const std::string path = kDirectory + "/ifcfg-eth0";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::trunc) << c.before;
        // 0640 differs from the 0644 of a new file, so the check below fails if an edit does not
        // carry the mode over.
        chmod(path.c_str(), 0640);
        const std::string message = stderrOf([&] {
            if (c.add) {
                const std::string text = c.argument;
                const size_t slash = text.find('/');
                halvo::addIPv6ToIfcfg("eth0", IpNetwork(text.substr(0, slash), std::stoi(text.substr(slash + 1))));
            } else {
                halvo::removeIPv6FromIfcfg("eth0", c.argument);
            }
        });
        EXPECT_EQ(c.after, read_file(path));
        EXPECT_EQ(c.message, message);
        struct stat status;
        ASSERT_EQ(0, stat(path.c_str(), &status));
        EXPECT_EQ(0640u, status.st_mode & 07777);
        // No temporary file may stay behind, also after an edit that was refused.
        EXPECT_EQ(std::vector<std::string>{"ifcfg-eth0"}, entries(kDirectory));
    }

    // A missing file stays missing, silently.
    unlink(path.c_str());
    EXPECT_EQ("", stderrOf([] { halvo::addIPv6ToIfcfg("eth0", IpNetwork("a::1", 64)); }));
    EXPECT_EQ("", stderrOf([] { halvo::removeIPv6FromIfcfg("eth0", "a::1"); }));
    EXPECT_TRUE(entries(kDirectory).empty());
}

// The files keep their owner and mode through a change, and a link at a
// file's name is never followed nor replaced.
TEST_F(InterfaceFiles, ChangesKeepOwnerAndModeAndRefuseALink)
{
    const std::string alias = kDirectory + "/ifcfg-eth0:3";
    std::ofstream(alias) << "old\n";
    // An owner, group and mode that a newly made file would not get by itself.
    ASSERT_EQ(0, chown(alias.c_str(), 12, 34));
    ASSERT_EQ(0, chmod(alias.c_str(), 0604));
    halvo::writeAliasIfcfg("eth0:3", IpNetwork("192.0.2.7", 24));
    EXPECT_EQ("DEVICE=\"eth0:3\"\nIPADDR=\"192.0.2.7\"\nNETMASK=\"255.255.255.0\"\n", read_file(alias));
    struct stat status;
    ASSERT_EQ(0, stat(alias.c_str(), &status));
    EXPECT_EQ(0604u, status.st_mode & 07777);
    EXPECT_EQ(12u, status.st_uid);
    EXPECT_EQ(34u, status.st_gid);

    const std::string aside = "/etc/ifcfg-aside";
    // The links' target lies outside kDirectory, so the listing below holds only the links and
    // eth0:3. Its content is such that either IPv6 edit would change it if the link were followed.
    std::ofstream(aside, std::ios::trunc) << "IPV6ADDR=a::1/64\nIPV6ADDR_SECONDARIES=\"b::1/64\"\n";
    const std::string eth0 = kDirectory + "/ifcfg-eth0";
    const std::string alias4 = kDirectory + "/ifcfg-eth0:4";
    ASSERT_EQ(0, symlink(aside.c_str(), eth0.c_str()));
    ASSERT_EQ(0, symlink(aside.c_str(), alias4.c_str()));
    try {
        // writeAliasIfcfg throws on the link, while the two IPv6 edits below leave it alone
        // without a message.
        halvo::writeAliasIfcfg("eth0:4", IpNetwork("192.0.2.8", 24));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(alias4 + ": " + strerror(ELOOP), e.what());
    }
    EXPECT_EQ("", stderrOf([] { halvo::addIPv6ToIfcfg("eth0", IpNetwork("c::1", 64)); }));
    EXPECT_EQ("", stderrOf([] { halvo::removeIPv6FromIfcfg("eth0", "b::1"); }));
    EXPECT_EQ("IPV6ADDR=a::1/64\nIPV6ADDR_SECONDARIES=\"b::1/64\"\n", read_file(aside));
    // lstat looks at the link itself; stat would report its target.
    ASSERT_EQ(0, lstat(eth0.c_str(), &status));
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    std::vector<std::string> names = entries(kDirectory);
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"ifcfg-eth0", "ifcfg-eth0:3", "ifcfg-eth0:4"}), names);
    unlink(aside.c_str());
}

}  // namespace
