// mxrebuild against reference outputs: each case seeds a panel database and
// old tables, runs the restore once and compares what it leaves with the
// files in tools/mxrebuild/tests/reference/<case>/, byte for byte: every
// table's "postmap -s" dump in the order postmap gives it, main.cf,
// master.cf, standard output, standard error and the exit status. A large
// table's dump is compared as its sorted lines: postmap lists the records in
// the order of its pages, which follows the order the rewrite wrote them in
// (one it may choose for postmap's speed), while a lookup finds the same
// records whatever that order. The
// references were made by make-reference.sh from an earlier build of the
// restore; a change to how the restore works inside must leave them as they
// are.
//
// With HALVO_REFERENCE_WRITE=1 the case writes its references instead of
// comparing, and HALVO_MXREBUILD_UNDER_TEST names the program to run (both
// set by make-reference.sh only).

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/postmap_test_support.h"
#include "tools/mxrebuild/tests/restore_sandbox.h"

namespace {

using paneldb_test::sql;
using postmap_test::runProgram;

using restore_test::kMapDir;
using restore_test::kMasterCf;
using restore_test::kTables;

// Outputs longer than this are kept in the references as their SHA-256
// digest and their number of lines.
const std::size_t kLongestKeptWhole = 64 * 1024;

std::string program()
{
    const char* const chosen = std::getenv("HALVO_MXREBUILD_UNDER_TEST");
    return chosen != nullptr && *chosen != '\0' ? chosen : HALVO_MXREBUILD;
}

bool writingReferences()
{
    const char* const write = std::getenv("HALVO_REFERENCE_WRITE");
    return write != nullptr && std::string(write) == "1";
}

std::string digestOf(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr), 1);
    std::string hex;
    char pair[3];
    for (unsigned int at = 0; at < size; at++) {
        std::snprintf(pair, sizeof pair, "%02x", digest[at]);
        hex += pair;
    }
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return "sha256 " + hex + ", " + std::to_string(lines) + " lines\n";
}

// A table's records as "postmap -s" prints them, sorted when they are more
// than is kept whole; "(none)" when the table does not exist.
std::string tableDump(const std::string& table)
{
    if (!postmap_test::exists(kMapDir + table + ".db"))
        return "(none)\n";
    const postmap_test::Run run =
        runProgram(halvo::process::CommandSpec("/usr/sbin/postmap", "-s", "hash:" + kMapDir + table));
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.out.size() <= kLongestKeptWhole)
        return run.out;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line + "\n");
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines)
        sorted += line;
    return sorted;
}

class MxrebuildReferenceTest : public restore_test::RestoreSandboxTest {
protected:
    void SetUp() override
    {
        restore_test::RestoreSandboxTest::SetUp();
        restore_test::makeCourierFiles();
        restore_test::seedOldTables();
    }
    // Runs the restore and compares (or writes) the references of the case.
    void restoreAndCompare(const std::string& name)
    {
        // A case that could not seed its panel compares nothing, and writes
        // no reference.
        ASSERT_FALSE(HasFailure());
        ::unsetenv("HALVO_INSTALLER_DEBUG");
        const postmap_test::Run run = runProgram(halvo::process::CommandSpec(program(), "mxrebuild"));
        postconf_test::backdateMainCf();
        std::vector<std::pair<std::string, std::string>> outputs;
        for (const char* table : kTables)
            outputs.emplace_back(std::string("table.") + table, tableDump(table));
        outputs.emplace_back("main.cf", postmap_test::readFile(postconf_test::kMainCf));
        outputs.emplace_back("master.cf", postmap_test::readFile(kMasterCf));
        outputs.emplace_back("stdout", run.out);
        outputs.emplace_back("stderr", run.err);
        outputs.emplace_back("status", std::to_string(run.status) + "\n");

        const std::filesystem::path directory = std::filesystem::path(HALVO_REFERENCE_DIR) / name;
        if (writingReferences())
            std::filesystem::create_directories(directory);
        for (const auto& output : outputs) {
            const std::string kept = output.second.size() > kLongestKeptWhole ? digestOf(output.second) : output.second;
            const std::string path = (directory / output.first).string();
            if (writingReferences()) {
                postmap_test::writeFile(path, kept);
                continue;
            }
            ASSERT_TRUE(postmap_test::exists(path)) << path;
            EXPECT_EQ(kept, postmap_test::readFile(path)) << output.first;
        }
    }
};

const char kServerSettings[] = R"(INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
    (1, 'mailServer', 'relay', 'closed'), (1, 'mailServer', 'ml_size', '1024'),
    (1, 'mailServer', 'rbl', 'true'), (1, 'mailServer', 'rbl_server', 'zen.example;bl.example'),
    (1, 'mailServer', 'message_submission', 'true'))";

// Internationalised names, keys given more than once (a domain alias that
// is another domain's name, a mail alias that is another mailname), each
// catch-all policy, enabled and disabled domain aliases, mail groups and
// redirects, whitelisted networks with odd masks, blacklisted senders, and
// rows whose records the record-line rule refuses (skipped with a warning).
TEST_F(MxrebuildReferenceTest, AwkwardPanel)
{
    sql(R"(INSERT INTO domains (id, name, status) VALUES
           (1, 'example.com', '0'), (2, 'bücher.example', '0'), (3, 'reject.example', '0'),
           (4, 'off.example', '0'), (5, 'dup.example', '0'), (6, 'Mixed.Example', '0'))");
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES
           (1, 1, 'mail', '0', 20), (2, 2, 'mail', '0', 21), (3, 3, 'mail', '0', 22),
           (4, 4, 'mail', '1', 23), (5, 5, 'mail', '0', 24), (6, 6, 'mail', '0', 25))");
    sql("INSERT INTO Parameters (id, parameter, value) VALUES"
        " (20, 'nonexist_mail', 'bounce'), (20, 'bounce_mess', 'Gone \"away\"\\r\\nfor good'),"
        " (21, 'nonexist_mail', 'catch'), (21, 'catch_addr', 'alle@bücher.example'),"
        " (22, 'nonexist_mail', 'reject'), (23, 'nonexist_mail', 'reject'),"
        " (24, 'nonexist_mail', 'catch'), (24, 'catch_addr', 'boss@dup.example'),"
        " (25, 'nonexist_mail', 'bounce'), (25, 'bounce_mess', 'it''s gone')");
    sql(R"(INSERT INTO domain_aliases (id, name, dom_id, status, mail) VALUES
           (1, 'alias.example', 1, '0', 'true'), (2, 'alias-off.example', 1, '1', 'true'),
           (3, 'straße.example', 2, '0', 'true'), (4, 'example.com', 5, '0', 'true'),
           (5, 'nomail.example', 5, '0', 'false'), (6, 'bad alias.example', 6, '0', 'true'))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id, postbox, mail_group, redirect, redir_addr) VALUES
           (1, 'info', 1, 'true', 'true', 'false', NULL), (2, 'sales', 1, 'true', 'false', 'true', 'x@else.example'),
           (3, 'müller', 2, 'true', 'false', 'false', NULL), (4, 'bad name', 3, 'false', 'false', 'false', NULL),
           (5, 'boss', 5, 'true', 'false', 'false', NULL), (6, 'info', 5, 'false', 'false', 'false', NULL),
           (7, 'offuser', 4, 'true', 'false', 'false', NULL), (8, 'Big', 6, 'true', 'false', 'false', NULL))");
    sql(R"(INSERT INTO mail_aliases (mn_id, alias) VALUES
           (1, 'contact'), (1, 'sales'), (3, 'mueller'), (5, 'chief'), (5, 'info'), (6, '#hash'),
           (8, 'with space'), (8, 'Kontakt'))");
    sql(R"(INSERT INTO mail_redir (mn_id, address) VALUES (1, 'one@bücher.example'), (1, 'two@example.com'))");
    sql(R"(INSERT INTO smtp_poplocks (ip_address, ip_mask) VALUES
           ('192.0.2.0', '24'), ('2001:db8::', '+ '), ('198.51.100.7', 'x'))");
    sql("INSERT INTO badmailfrom (domain) VALUES ('spam.example'), ('bücher.example'), (''), ('Spam.Example'),"
        " ('-bad-.example')");
    sql(kServerSettings);
    restoreAndCompare("awkward");
}

// A panel large enough that the virtual table holds more than 65 536
// records, with repeated keys in every domain: each mailname's mail alias
// is the next mailname of its domain.
TEST_F(MxrebuildReferenceTest, LargePanel)
{
    const int domains = 2200;
    const int perDomain = 10;
    const std::string seq = "seq_1_to_" + std::to_string(domains);
    sql("INSERT INTO domains (id, name, status) SELECT seq, CONCAT('domain', seq, '.example'), '0' FROM " + seq);
    sql("INSERT INTO DomainServices (id, dom_id, type, status, parameters_id)"
        " SELECT seq, seq, 'mail', '0', seq FROM " + seq);
    sql("INSERT INTO Parameters (id, parameter, value)"
        " SELECT seq, 'nonexist_mail', ELT(seq % 3 + 1, 'bounce', 'catch', 'reject') FROM " + seq);
    sql("INSERT INTO Parameters (id, parameter, value)"
        " SELECT seq, 'bounce_mess', 'No such user here' FROM " + seq + " WHERE seq % 3 = 0");
    sql("INSERT INTO Parameters (id, parameter, value)"
        " SELECT seq, 'catch_addr', CONCAT('all@domain', seq, '.example') FROM " + seq + " WHERE seq % 3 = 1");
    sql("INSERT INTO domain_aliases (id, name, dom_id, status, mail)"
        " SELECT seq, CONCAT('alias', seq, '.example'), seq, '0', 'true' FROM " + seq);
    sql("INSERT INTO mail (id, mail_name, dom_id, postbox) SELECT d.seq * " + std::to_string(perDomain) +
        " + m.seq, CONCAT('user', m.seq), d.seq, 'true' FROM " + seq + " d, seq_0_to_" +
        std::to_string(perDomain - 1) + " m");
    sql("INSERT INTO mail_aliases (mn_id, alias) SELECT id, CONCAT('user', (id + 1) % " +
        std::to_string(perDomain) + ") FROM mail");
    sql("INSERT INTO badmailfrom (domain) SELECT CONCAT('spam', seq, '.example') FROM seq_1_to_100");
    sql(kServerSettings);
    restoreAndCompare("large");
}

}  // namespace
