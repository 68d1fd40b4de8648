// mxsddmap in the sandbox: input lines become per-address services of the
// real master.cf (as the real postconf lists them) and records of
// sdd_transport_maps (as the real postmap dumps them); refused lines are
// reported and skipped; the progress lines of HALVO_INSTALLER_DEBUG; the
// Postfix restart at the end (logged by the wrapper of the init script,
// answered there while a real master runs in a private network).

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/SddSandbox.h"
#include "tests/support/golden.h"

namespace {

using namespace service_sandbox;
using halvo::testing::golden;
using sdd_sandbox::mapRecords;
using sdd_sandbox::postconfServices;

const std::string kIpv4 =
    "192.0.2.10- unix - n n - - smtp -o smtp_bind_address=192.0.2.10 -o smtp_bind_address6= "
    "-o smtp_address_preference=ipv4\n";
const std::string kIpv6 =
    "-2001-db8--5 unix - n n - - smtp -o smtp_bind_address= -o smtp_bind_address6=2001:db8::5 "
    "-o smtp_address_preference=ipv6\n";
const std::string kBoth =
    "192.0.2.10-2001-db8--5 unix - n n - - smtp -o smtp_bind_address=192.0.2.10 "
    "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=any\n";
const std::string kNone =
    "- unix - n n - - smtp -o smtp_bind_address= -o smtp_bind_address6= -o smtp_address_preference=ipv6\n";
const std::string kOther =
    "198.51.100.7- unix - n n - - smtp -o smtp_bind_address=198.51.100.7 -o smtp_bind_address6= "
    "-o smtp_address_preference=ipv4\n";
// A service of a pair that no input line names.
const std::string kOld =
    "203.0.113.5- unix - n n - - smtp -o smtp_bind_address=203.0.113.5 -o smtp_bind_address6= "
    "-o smtp_address_preference=ipv4\n";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end + 1 - start));
    return lines;
}

// The services' names as postconf reads them, one per line.
std::string serviceNames(const std::string& services)
{
    std::string names;
    for (const std::string& line : linesOf(services))
        names += line.substr(0, line.find(' ')) + "\n";
    return names;
}

ino_t inodeOf(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class MxsddmapTest : public sdd_sandbox::SddSandboxTest {
protected:
    // Debian's master.cf, a map with one old record, a running master.
    void SetUp() override
    {
        SddSandboxTest::SetUp();
        resetFiles({{"@old.example", "203.0.113.5-:"}});
        unsetenv("HALVO_INSTALLER_DEBUG");
    }

    void TearDown() override
    {
        unsetenv("HALVO_INSTALLER_DEBUG");
        SddSandboxTest::TearDown();
    }

    // What Debian's master.cf has after it, or the whole file when it no
    // longer begins with Debian's lines.
    static std::string addedToMasterCf()
    {
        const std::string text = read_file(kMasterCf);
        if (text.compare(0, debianMasterCf().size(), debianMasterCf()) != 0)
            return "(Debian's lines changed)\n" + text;
        return text.substr(debianMasterCf().size());
    }

    // The names of the services that postconf lists after Debian's.
    static std::string addedServices()
    {
        const std::string services = postconfServices();
        if (services.compare(0, debianServices().size(), debianServices()) != 0)
            return "(Debian's services changed)\n" + services;
        return serviceNames(services.substr(debianServices().size()));
    }

    // Runs mxsddmap on input: its exit status and outputs, the init-script
    // calls, what master.cf and postconf have beyond Debian's, the map.
    static std::string transcript(const std::string& input)
    {
        write_file(initdLog(), "");
        const halvo::testing::ProgramRun run = halvo::testing::runProgram(HALVO_MXSDDMAP, {}, input);
        return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err +
               "initd.log:\n" + read_file(initdLog()) + "master.cf added:\n" + addedToMasterCf() +
               "postconf -M added:\n" + addedServices() + "sdd_transport_maps:\n" + mapRecords();
    }

    static std::string expected(const std::string& out, const std::string& err, const std::string& initd,
                                const std::string& masterCf, const std::string& services,
                                const std::string& records, int status = 0)
    {
        return "exit " + std::to_string(status) + "\nstdout:\n" + out + "stderr:\n" + err + "initd.log:\n" +
               initd + "master.cf added:\n" + masterCf + "postconf -M added:\n" + services +
               "sdd_transport_maps:\n" + records;
    }
};

// One run over the lines of the edge list: services are added in the order
// of their first line and rewritten in place, the later line of a domain
// wins, the old record is gone and the old service stays; every short or
// refused line is reported (on stderr and, through the error stream, on
// stdout) and changes nothing.
TEST_F(MxsddmapTest, LinesBecomeServicesAndRecordsAndRefusedLinesAreSkipped)
{
    write_file(kMasterCf, debianMasterCf() + kOld);
    const std::string input =
        "example.com,192.0.2.10,\n"                                     // 1
        "v6.example,,2001:db8::5\n"                                     // 2
        "both.example,192.0.2.10,2001:db8::5,ignored,fields\n"          // 3
        "none.example,,\n"                                              // 4
        "again.example,192.0.2.10,\n"                                   // 5
        "example.com,,2001:db8::5\n"                                    // 6
        "short.example,192.0.2.1\n"                                     // 7
        "\n"                                                            // 8
        "cr.example,192.0.2.10,\r\n"                                    // 9
        "bad domain.example,192.0.2.1,\n"                               // 10
        "inject.example,192.0.2.1 -o smtp_bind_address=192.0.2.99,\n"   // 11
        "spaced.example,192.0.2.1,2001:db8::5 x\n"                      // 12
        "feed.example,192.0.2.1,2001:db8::5\x0b\n"                      // 13
        "bücher.example,192.0.2.10,\n"                                  // 14
        "Upper.Example,198.51.100.7,";                                  // 15, no line feed
    // Line 9 ends in a carriage return, line 13 in a vertical tab.
    const std::string warnings = golden("refused-lines.txt");
    // The key keeps the domain as read; postmap folds its case.
    const std::string records = golden("records.txt");
    EXPECT_EQ(expected(warnings, warnings, "postfix restart\n", kOld + kIpv4 + kIpv6 + kBoth + kNone + kOther,
                       "203.0.113.5-\n192.0.2.10-\n-2001-db8--5\n192.0.2.10-2001-db8--5\n-\n198.51.100.7-\n",
                       records),
              transcript(input));
}

// Empty input empties the map and leaves master.cf unwritten; Postfix is
// restarted all the same. Input of refused lines alone does the same.
TEST_F(MxsddmapTest, InputWithoutAcceptedLinesEmptiesTheMapAndLeavesMasterCf)
{
    struct Case {
        std::string input;
        std::string warnings;
    } const cases[] = {
        {"", ""},
        {"\n\n", "WARNING: line 1 skipped: fewer than three fields\n"
                 "WARNING: line 2 skipped: fewer than three fields\n"},
        {"-lead.example,192.0.2.1,\n", "WARNING: line 1 skipped: -lead.example - domain has incorrect format.\n"},
        {",192.0.2.1,\n", "WARNING: line 1 skipped:  - domain has incorrect format.\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        const ino_t inode = inodeOf(kMasterCf);
        EXPECT_EQ(expected(c.warnings, c.warnings, "postfix restart\n", "", "", ""), transcript(c.input))
            << c.input;
        EXPECT_EQ(inode, inodeOf(kMasterCf)) << c.input;
    }
}

// Progress lines on stderr while HALVO_INSTALLER_DEBUG is set and not "0";
// the fields of a line are shown as read, before its checks.
TEST_F(MxsddmapTest, InstallerDebugShowsTheStepsAndEachLine)
{
    const std::string input = "d.example,192.0.2.10,\nshort\nBad_Name,192.0.2.10,2001:db8::5\n";
    const std::string warnings =
        "WARNING: line 2 skipped: fewer than three fields\n"
        "WARNING: line 3 skipped: bad_name - domain has incorrect format.\n";
    const std::string progress = golden("progress.txt");
    struct Case {
        const char* value;  // null: not set
        bool shown;
    } const cases[] = {{nullptr, false}, {"0", false}, {"1", true}, {"", true}, {"00", true}};
    for (const Case& c : cases) {
        SetUp();
        if (c.value != nullptr)
            setenv("HALVO_INSTALLER_DEBUG", c.value, 1);
        EXPECT_EQ(expected(warnings, c.shown ? progress : warnings, "postfix restart\n", kIpv4, "192.0.2.10-\n",
                           "@d.example\t192.0.2.10-:\n"),
                  transcript(input))
            << (c.value != nullptr ? c.value : "(unset)");
    }
}

// A master.cf that cannot be written or read ends the run with the fatal
// report, after every line was read; the old map stays whole and Postfix is
// not restarted.
TEST_F(MxsddmapTest, AFailureBeforeTheMapIsWrittenLeavesTheOldMapWithoutRestart)
{
    const std::string input = "d.example,192.0.2.10,\ne.example,,2001:db8::5\n";
    const std::string oldMap = "@old.example\t203.0.113.5-:\n";

    // Read-only for this mount namespace only, root included.
    ASSERT_EQ(0, mount("/etc/postfix", "/etc/postfix", nullptr, MS_BIND, nullptr));
    ASSERT_EQ(0, mount(nullptr, "/etc/postfix", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr));
    const std::string unwritable = transcript(input);
    ASSERT_EQ(0, umount2("/etc/postfix", 0));
    // The master.cf writer's text: "mkstemp() failed: " and the cause.
    const std::string fatal = "Fatal error: halvo::SystemError(mkstemp() failed: : Read-only file system)\n";
    EXPECT_EQ(expected(fatal, fatal, "", "", "", oldMap, 1), unwritable);

    // A line that Postfix takes but master.cf's reader here does not (a
    // type of no service the system writes), named with its number.
    const std::string refused = "relay3 pass - - n - - smtp\n";
    write_file(kMasterCf, debianMasterCf() + refused);
    const std::string badLine = std::to_string(linesOf(debianMasterCf()).size() + 1);
    const std::string parse = "Fatal error: halvo::mail::postfix::PostfixConfigurationError(unable to parse " +
                              kMasterCf + ": line " + badLine + ")\n";
    const std::string outcome = transcript(input);
    write_file(kMasterCf, debianMasterCf());
    EXPECT_EQ(expected(parse, parse, "", refused, "relay3\n", oldMap, 1), outcome);
}

// Upper-case IPv6 addresses are written in their canonical text, so that
// the service name and the record are those of the lower-case address; the
// run goes on with the lines after them.
TEST_F(MxsddmapTest, IPv6AddressesTakeTheirCanonicalText)
{
    const std::string input =
        "b.example,,2001:DB8::5\n"
        "c.example,192.0.2.10,2001:0DB8:0:0:0:0:0:5\n"
        "d.example,198.51.100.7,\n";
    const std::string records =
        "@b.example\t-2001-db8--5:\n"
        "@c.example\t192.0.2.10-2001-db8--5:\n"
        "@d.example\t198.51.100.7-:\n";
    EXPECT_EQ(expected("", "", "postfix restart\n", kIpv6 + kBoth + kOther,
                       "-2001-db8--5\n192.0.2.10-2001-db8--5\n198.51.100.7-\n", records),
              transcript(input));
}

// A restart of Postfix that fails ends the run with status 1 after the
// script's own report; master.cf and the map are written.
TEST_F(MxsddmapTest, AFailedRestartEndsTheRunWithStatusOne)
{
    const std::string wrapper = read_file("/etc/init.d/postfix");
    write_file("/etc/init.d/postfix", "#!/bin/sh\necho \"postfix $*\" >> " + initdLog() + "\nexit 1\n");
    ASSERT_EQ(0, chmod("/etc/init.d/postfix", 0755));
    const std::string outcome = transcript("d.example,192.0.2.10,\n");
    write_file("/etc/init.d/postfix", wrapper);
    ASSERT_EQ(0, chmod("/etc/init.d/postfix", 0755));
    const std::string report = "Service /etc/init.d/postfix failed to restart\n"
                               "Fatal error: std::runtime_error(unable to restart Postfix)\n";
    EXPECT_EQ(expected(report, report, "postfix restart\n", kIpv4, "192.0.2.10-\n", "@d.example\t192.0.2.10-:\n", 1),
              outcome);
}

}  // namespace
