#ifndef HALVO_TESTS_SUPPORT_SDDSANDBOX_H
#define HALVO_TESTS_SUPPORT_SDDSANDBOX_H

// The sender-dependent transport as the tests of its writers (mxadm,
// mxsddmap) see it in the sandbox: the map's records as the real postmap
// dumps them, master.cf's services as the real postconf lists them, and a
// fixture that starts every test from Debian's master.cf, an empty map and
// a running master whose restarts the init-script wrapper only logs
// (ServiceSandbox.h).

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postfix/RecordCache.h"
#include "tools/common/sdd/SddTransportEntry.h"
#include "tests/support/ServiceSandbox.h"

namespace sdd_sandbox {

using halvo::mail::postfix::RecordCache;
using halvo::mail::postfix::mxadm_commands::kSddTransportMapsTable;
using service_sandbox::kMasterCf;
using service_sandbox::kMasterCfDisabled;

// The map's records as "postmap -s" prints them, sorted.
inline std::string mapRecords()
{
    const halvo::testing::ProgramRun dump =
        halvo::testing::runProgram("/usr/sbin/postmap", {"-s", kSddTransportMapsTable});
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = dump.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(dump.out.substr(start, end + 1 - start));
    std::sort(lines.begin(), lines.end());
    std::string text = dump.status == 0 ? "" : "(postmap -s failed: " + dump.err + ")\n";
    for (const std::string& line : lines)
        text += line;
    return text;
}

// What postconf lists as the services of master.cf; its stderr must be empty.
inline std::string postconfServices()
{
    const halvo::testing::ProgramRun run =
        halvo::testing::runProgram("/usr/sbin/postconf", {"-c", "/etc/postfix", "-M"});
    return run.out + (run.err.empty() ? "" : "(stderr: " + run.err + ")");
}

// The services of 192.0.2.10 with 2001:db8::5, and of each alone, as the
// commands write them to master.cf.
const std::string kBothService =
    "192.0.2.10-2001-db8--5 unix - n n - - smtp -o smtp_bind_address=192.0.2.10 "
    "-o smtp_bind_address6=2001:db8::5 -o smtp_address_preference=any\n";
const std::string kIpv4Service =
    "192.0.2.10- unix - n n - - smtp -o smtp_bind_address=192.0.2.10 -o smtp_bind_address6= "
    "-o smtp_address_preference=ipv4\n";
const std::string kIpv6Service =
    "-2001-db8--5 unix - n n - - smtp -o smtp_bind_address= -o smtp_bind_address6=2001:db8::5 "
    "-o smtp_address_preference=ipv6\n";

class SddSandboxTest : public service_sandbox::ServiceSandboxTest {
protected:
    // Runs a command tool with words: its exit status and outputs, the
    // init-script calls, master.cf, the disabled file, the map and whether
    // the master runs afterwards.
    std::string commandTranscript(const std::string& program, const std::vector<std::string>& words)
    {
        service_sandbox::write_file(service_sandbox::initdLog(), "");
        const halvo::testing::ProgramRun run = halvo::testing::runProgram(program, words);
        return outcome(run.status, run.out, run.err, service_sandbox::read_file(service_sandbox::initdLog()),
                       service_sandbox::read_file(kMasterCf), service_sandbox::fileOrNone(kMasterCfDisabled),
                       mapRecords(), service_sandbox::masterRuns());
    }

    static std::string outcome(int status, const std::string& out, const std::string& err,
                               const std::string& initd, const std::string& masterCf,
                               const std::string& disabled, const std::string& records, bool runs)
    {
        return "exit " + std::to_string(status) + "\nstdout:\n" + out + "stderr:\n" + err + "initd.log:\n" +
               initd + "master.cf:\n" + masterCf + "master.cf.disabled:\n" + disabled +
               "sdd_transport_maps:\n" + records + "master: " + (runs ? "running" : "stopped") + "\n";
    }

    static void SetUpTestSuite()
    {
        ServiceSandboxTest::SetUpTestSuite(true);
        debianMasterCf() = service_sandbox::read_file(kMasterCf);
        debianServices() = postconfServices();
    }

    // Debian's master.cf, an empty map and a running master.
    void SetUp() override
    {
        ServiceSandboxTest::SetUp();
        ASSERT_TRUE(service_sandbox::startMaster());
        resetFiles();
    }

    // Debian's master.cf, no disabled file, the map holding records alone.
    static void resetFiles(const std::vector<RecordCache::Record>& records = {})
    {
        service_sandbox::write_file(kMasterCf, debianMasterCf());
        unlink(kMasterCfDisabled.c_str());
        RecordCache rewrite = {false, true};
        rewrite.addRecordsFromVector(kSddTransportMapsTable, records.begin(), records.end());
    }

    static std::string& debianMasterCf()
    {
        static std::string text;
        return text;
    }
    static std::string& debianServices()
    {
        static std::string text;
        return text;
    }
};

}  // namespace sdd_sandbox

#endif
