// Bounded load on everything that several panel requests change at once:
// eight processes run the split tools as the panel runs them, at the same
// time, against the real postconf, postmap and a real Postfix master in the
// sandbox's private network:
//  - three add and remove relay whitelist networks (mxadm-acl: mynetworks
//    in main.cf),
//  - one switches the smtps and submission services on and off
//    (mxadm-service: master.cf and its disabled twin),
//  - two add domains to the sender-dependent transport (mxadm-domain: a
//    service in master.cf and a record of sdd_transport_maps each),
//  - two add mail domains and remove the one added before (mxadm-mailname:
//    records added to virtual_domains and virtual, and filtered rewrites of
//    those tables and vmailbox).
// Every run must succeed, and afterwards every change is there: no network,
// record or service lost, nothing removed back.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/MailTables.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tools/common/sdd/SddTransportEntry.h"
#include "tests/support/SddSandbox.h"
#include "tests/support/MailState.h"

namespace {

using halvo::testing::ProgramRun;
using service_sandbox::kMasterCf;
using service_sandbox::kMasterCfDisabled;
using service_sandbox::kSmtpsLine;

constexpr int kWhitelistWorkers = 3;
constexpr int kWhitelistRounds = 4;
constexpr int kServiceRounds = 3;
constexpr int kSenderTransportWorkers = 2;
constexpr int kSenderTransportRounds = 3;
constexpr int kDomainWorkers = 2;
constexpr int kDomainRounds = 3;

// The start of an active submission line (Debian's own is commented out).
const char kSubmissionStart[] = "\nsubmission inet ";

std::string keptNetwork(int worker, int round)
{
    return "10." + std::to_string(worker) + "." + std::to_string(round) + ".0";
}

std::string scratchNetwork(int worker, int round)
{
    return "10." + std::to_string(100 + worker) + "." + std::to_string(round) + ".0";
}

std::string senderDomain(int worker, int round)
{
    return "s" + std::to_string(worker) + "-" + std::to_string(round) + ".example";
}

std::string senderAddress(int worker, int round)
{
    return "192.0.2." + std::to_string(10 * (worker + 1) + round);
}

std::string mailDomain(int worker, int round)
{
    return "d" + std::to_string(worker) + "-" + std::to_string(round) + ".example";
}

std::string sessionDocument(const std::string& domain)
{
    return "{\"domain\": {\"name\": \"" + domain + "\", \"dom_aliases\": [], \"mails\": []}}";
}

// Runs one command; a failure is told on stderr and counted.
int run(const std::string& program, const std::vector<std::string>& words, const std::string& input = "")
{
    const ProgramRun result = halvo::testing::runProgram(program, words, input);
    if (result.status == 0 && result.err.empty())
        return 0;
    std::cerr << program << " " << words[0] << " " << (words.size() > 1 ? words[1] : "") << ": exit "
              << result.status << "\n" << result.err << std::flush;
    return 1;
}

int whitelistWorker(int worker)
{
    int failures = 0;
    for (int round = 0; round < kWhitelistRounds; ++round) {
        failures += run(HALVO_MXADM_ACL,
                        {"--add-whitelist", "--ip-address=" + keptNetwork(worker, round), "--netmask=24"});
        failures += run(HALVO_MXADM_ACL,
                        {"--add-whitelist", "--ip-address=" + scratchNetwork(worker, round), "--netmask=24"});
        if (round > 0)
            failures += run(HALVO_MXADM_ACL, {"--remove-whitelist",
                                              "--ip-address=" + scratchNetwork(worker, round - 1), "--netmask=24"});
    }
    return failures;
}

// Ends with smtps on and submission off.
int serviceWorker()
{
    int failures = 0;
    for (int round = 0; round < kServiceRounds; ++round) {
        failures += run(HALVO_MXADM_SERVICE, {"--start-service", "--mail-component=smtps"});
        failures += run(HALVO_MXADM_SERVICE, {"--start-service", "--mail-component=submission"});
        failures += run(HALVO_MXADM_SERVICE, {"--stop-service", "--mail-component=submission"});
    }
    return failures;
}

int senderTransportWorker(int worker)
{
    int failures = 0;
    for (int round = 0; round < kSenderTransportRounds; ++round)
        failures += run(HALVO_MXADM_DOMAIN, {"--add-domain-to-sender-transport",
                                             "--domain-name=" + senderDomain(worker, round),
                                             "--ip4-addr=" + senderAddress(worker, round)});
    return failures;
}

// Each round adds a domain and removes the one added before it.
int domainWorker(int worker)
{
    int failures = 0;
    for (int round = 0; round < kDomainRounds; ++round) {
        const std::string domain = mailDomain(worker, round);
        failures += run(HALVO_MXADM_MAILNAME, {"--add-domain", "--domain-name=" + domain}, sessionDocument(domain));
        if (round > 0) {
            const std::string previous = mailDomain(worker, round - 1);
            failures += run(HALVO_MXADM_MAILNAME, {"--remove-domain", "--domain-name=" + previous},
                            sessionDocument(previous));
        }
    }
    return failures;
}

// The elements of mynetworks as the real postconf prints them.
std::set<std::string> mynetworks()
{
    std::set<std::string> elements;
    std::string element;
    for (const char c : postconf_test::readBack("mynetworks")) {
        if (c == ',' || c == ' ' || c == '\n') {
            if (!element.empty())
                elements.insert(element);
            element.clear();
        } else {
            element += c;
        }
    }
    return elements;
}

std::set<std::string> tableRecords(const std::string& table)
{
    const std::vector<std::string> records = postmap_test::dump(table);
    return std::set<std::string>(records.begin(), records.end());
}

// What is missing from found, and what it holds beyond expected.
std::string difference(const std::set<std::string>& expected, const std::set<std::string>& found)
{
    std::vector<std::string> lost, extra;
    std::set_difference(expected.begin(), expected.end(), found.begin(), found.end(), std::back_inserter(lost));
    std::set_difference(found.begin(), found.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    std::string text;
    for (const std::string& item : lost)
        text += "lost: " + item + "\n";
    for (const std::string& item : extra)
        text += "extra: " + item + "\n";
    return text;
}

// Debian's master.cf, an empty sender-transport map and a running master
// (SddSandbox.h); mynetworks holding the loopback network alone and empty
// mail tables. The Postfix init script only logs its calls here: the load
// is on the files, and Debian's script takes seconds for each reload. main.cf
// and the script are put back after.
class ConcurrentWriters : public sdd_sandbox::SddSandboxTest {
protected:
    void SetUp() override
    {
        savedMainCf_ = postconf_test::readFile(postconf_test::kMainCf);
        SddSandboxTest::SetUp();
        savedPostfixScript_ = service_sandbox::read_file(kPostfixScript);
        service_sandbox::write_file(kPostfixScript,
                                    "#!/bin/sh\necho \"postfix $*\" >> " + service_sandbox::initdLog() + "\nexit 0\n");
        postconf_test::setParameter("mynetworks", "127.0.0.0/8");
        mail_state::resetMailSystem();
    }

    void TearDown() override
    {
        service_sandbox::write_file(kPostfixScript, savedPostfixScript_);
        SddSandboxTest::TearDown();
        postconf_test::writeFile(postconf_test::kMainCf, savedMainCf_);
        postconf_test::backdateMainCf();
        resetFiles();
    }

    static constexpr const char* kPostfixScript = "/etc/init.d/postfix";
    std::string savedMainCf_;
    std::string savedPostfixScript_;
};

TEST_F(ConcurrentWriters, EveryChangeOfEightConcurrentToolsIsKept)
{
    std::vector<std::function<int()>> workers;
    for (int worker = 0; worker < kWhitelistWorkers; ++worker)
        workers.push_back([worker] { return whitelistWorker(worker); });
    workers.push_back(serviceWorker);
    for (int worker = 0; worker < kSenderTransportWorkers; ++worker)
        workers.push_back([worker] { return senderTransportWorker(worker); });
    for (int worker = 0; worker < kDomainWorkers; ++worker)
        workers.push_back([worker] { return domainWorker(worker); });
    ASSERT_EQ(8u, workers.size());

    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (const auto& worker : workers) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(worker() == 0 ? 0 : 1);
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = -1;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a run failed (see stderr)";
    }
    // The time goes to the test's record and output only: on a machine that
    // other builds share it says nothing about this code, and a check of it
    // would fail by chance. CTest's timeout bounds the run.
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    RecordProperty("load_milliseconds", std::to_string(milliseconds));
    std::cout << "eight writers took " << milliseconds << " ms" << std::endl;

    // main.cf: every kept network, the last scratch network of each worker.
    std::set<std::string> networks = {"127.0.0.0/8"};
    for (int worker = 0; worker < kWhitelistWorkers; ++worker) {
        for (int round = 0; round < kWhitelistRounds; ++round)
            networks.insert(keptNetwork(worker, round) + "/24");
        networks.insert(scratchNetwork(worker, kWhitelistRounds - 1) + "/24");
    }
    EXPECT_EQ("", difference(networks, mynetworks())) << "mynetworks";

    // The tables: the last domain of each domain worker with its standard
    // names, every sender-transport record.
    std::set<std::string> domains, virtualRecords, senderRecords;
    for (int worker = 0; worker < kDomainWorkers; ++worker) {
        const std::string domain = mailDomain(worker, kDomainRounds - 1);
        domains.insert(domain + "\t" + domain + "/");
        for (const std::string& record : mail_state::standardNames(domain))
            virtualRecords.insert(record);
    }
    for (int worker = 0; worker < kSenderTransportWorkers; ++worker)
        for (int round = 0; round < kSenderTransportRounds; ++round)
            senderRecords.insert("@" + senderDomain(worker, round) + "\t" + senderAddress(worker, round) + "-:");
    EXPECT_EQ("", difference(domains, tableRecords(halvo::mail::kVirtualDomainsTable))) << "virtual_domains";
    EXPECT_EQ("", difference(virtualRecords, tableRecords(halvo::mail::kVirtualTable))) << "virtual";
    EXPECT_EQ("", difference({}, tableRecords(halvo::mail::kVmailboxTable))) << "vmailbox";
    EXPECT_EQ("", difference(senderRecords, tableRecords(halvo::mail::postfix::mxadm_commands::kSddTransportMapsTable)))
        << "sdd_transport_maps";

    // master.cf: smtps on, submission off and kept in the disabled file,
    // every sender-transport service.
    const std::string masterCf = service_sandbox::read_file(kMasterCf);
    EXPECT_NE(std::string::npos, masterCf.find(kSmtpsLine)) << masterCf;
    EXPECT_EQ(std::string::npos, masterCf.find(kSubmissionStart)) << masterCf;
    EXPECT_NE(std::string::npos, ("\n" + service_sandbox::fileOrNone(kMasterCfDisabled)).find(kSubmissionStart));
    std::string missingServices;
    for (int worker = 0; worker < kSenderTransportWorkers; ++worker)
        for (int round = 0; round < kSenderTransportRounds; ++round) {
            const std::string service = senderAddress(worker, round) + "- unix ";
            if (masterCf.find("\n" + service) == std::string::npos)
                missingServices += service + "\n";
        }
    EXPECT_EQ("", missingServices) << "sender-transport services lost from master.cf";
}

}  // namespace
