// Sets the host name and writes /etc/hosts and /etc/nsswitch.conf: runs only
// inside the test sandbox, whose UTS namespace and /etc are private.
#include "foundation/syslib/host_fqdn.h"
#include "foundation/syslib/error_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kHint[] =
    "It is impossible to detect the FQDN of the host.\n"
    "Please make sure that the host name is correctly specified in /etc/hosts and goes right after "
    "the host's IP address.\n"
    "Depending on your OS, you might need to set the host name in /etc/HOSTNAME or /etc/hostname.";

// Filled by both capture hooks, one entry per message in order of arrival.
std::vector<std::string> logged;

// Stores priority and formatted text as one string, so a test can compare both at once, as in "3
// Canonname is not correct fqdn". Text beyond 4095 characters is cut.
void captureLog(int priority, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logged.push_back(std::to_string(priority) + " " + text);
}

// Counterpart for callers that already hold a va_list; ending that list stays with the caller.
void captureLogv(int priority, const char* format, va_list args)
{
    char text[4096];
    vsnprintf(text, sizeof text, format, args);
    logged.push_back(std::to_string(priority) + " " + text);
}

// The ASSERT leaves only this helper, so a caller continues after a failed write with the failure
// recorded.
void writeFile(const char* path, const std::string& content)
{
    std::ofstream file(path, std::ios::trunc);
    file << content;
    ASSERT_TRUE(file.good()) << path;
}

class HostFqdn : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Checked before anything is written: without HALVO_SANDBOX set to exactly "1" the program
        // aborts and the real /etc stays untouched.
        const char* sandbox = std::getenv("HALVO_SANDBOX");
        if (sandbox == nullptr || std::strcmp(sandbox, "1") != 0) {
            std::fprintf(stderr, "host_fqdn_test changes the host name: run it in tests/sandbox/run\n");
            std::abort();
        }
        // Resolve from /etc/hosts alone, so that no answer depends on DNS.
        writeFile("/etc/nsswitch.conf", "hosts: files\n");
        // The first name after an address is the canonical one and the rest are aliases, so "mail"
        // resolves to "mail.example.test". "standalone" resolves too, but to a name without a dot.
        writeFile("/etc/hosts",
                  "127.0.0.1 localhost\n"
                  "192.0.2.10 mail.example.test mail\n"
                  "192.0.2.11 standalone\n");
    }

    // The log hooks are global pointers, so TearDown has to put the console versions back.
    void SetUp() override
    {
        logged.clear();
        halvo_log = captureLog;
        halvo_logv = captureLogv;
    }

    void TearDown() override
    {
        halvo_log = halvo_log_console;
        halvo_logv = halvo_logv_console;
    }

    static void setHostName(const std::string& name)
    {
        // sethostname takes a length and needs no terminator.
        ASSERT_EQ(0, sethostname(name.data(), name.size())) << name;
    }
};

TEST_F(HostFqdn, GivesTheCanonicalNameOrTheReasonAndHint)
{
    const std::string hint = std::string("3 ") + kHint;
    // Linux accepts host names of up to 64 characters, so setting this one works and the failure
    // is left to host_fqdn.
    const std::string longest(64, 'h');
    const struct {
        std::string hostName;
        int result;
        std::string fqdn;
        // Order counts in the comparison: the reason comes first, then the hint.
        std::vector<std::string> messages;
    } cases[] = {
        {"mail", 0, "mail.example.test", {}},
        {"mail.example.test", 0, "mail.example.test", {}},
        {"standalone", -1, "", {"3 Canonname is not correct fqdn", hint}},
        {"nowhere", -1, "", {"3 Unable to resolve fqdn: Name or service not known", hint}},
        {longest, -1, "", {"3 Unable to get hostname: File name too long", hint}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hostName);
        setHostName(c.hostName);
        // SetUp runs once for the whole table, so each case has to drop the messages of the one
        // before.
        logged.clear();
        char buffer[256];
        // Filler without a terminator keeps an earlier case's name from passing as this case's
        // result.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(c.result, host_fqdn(buffer, sizeof buffer));
        if (c.result == 0) {
            EXPECT_STREQ(c.fqdn.c_str(), buffer);
        }
        EXPECT_EQ(c.messages, logged);
    }
}

// "mail.example.test" has 17 characters: size 17 must fail for want of the terminator, and 18 must
// succeed.
TEST_F(HostFqdn, NameMustFitWithItsTerminator)
{
    setHostName("mail");
    const std::string fqdn = "mail.example.test";

    char buffer[32];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(-1, host_fqdn(buffer, fqdn.size()));
    EXPECT_EQ(std::vector<std::string>{"3 Buffer size is not enough to hold hostname"}, logged);
    // A refused call must leave the buffer as it was, not store a shortened name.
    EXPECT_EQ('x', buffer[0]);

    logged.clear();
    // Size 0 leaves no room even for a terminator and must give the same report.
    EXPECT_EQ(-1, host_fqdn(buffer, 0));
    EXPECT_EQ(std::vector<std::string>{"3 Buffer size is not enough to hold hostname"}, logged);

    logged.clear();
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(0, host_fqdn(buffer, fqdn.size() + 1));
    EXPECT_EQ(fqdn, std::string(buffer));
    EXPECT_TRUE(logged.empty());
}

}  // namespace
