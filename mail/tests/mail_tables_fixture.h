#ifndef HALVO_MAIL_TESTS_MAIL_TABLES_FIXTURE_H
#define HALVO_MAIL_TESTS_MAIL_TABLES_FIXTURE_H

// The entity tables with the real postmap in the sandbox: every table starts
// as an empty database, passwd.db empty, the panel database and the stdin domain data empty,
// the host name resolvable and the mail root an empty tmpfs owned by
// popuser. Helpers render tables as sorted "postmap -s" lines, and a
// stand-in postmap fails on chosen runs.

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/stdin_data.h"
#include "tests/support/panel_db_support.h"
#include "mail/MailRecords.h"
#include "mail/MailTables.h"
#include "mail/authdb/auth_db.h"
#include "tests/support/maildir_fixture.h"
#include "postfix/RecordCache.h"
#include "tests/support/postmap_test_support.h"

namespace mail_tables_test {

using namespace postmap_test;

const std::string kAliases = "hash:/var/spool/postfix/halvo/aliases";
const std::string kMailRoot = maildir_test::kMailRoot;
const std::string kHost = "sandbox.halvo.test";

inline std::vector<std::string> standardLines(const std::string& domain)
{
    std::vector<std::string> result;
    for (const char* name : halvo::mail::kStandardNames)
        result.push_back(std::string(name) + "@" + domain + "\t" + name + "@localhost.localdomain");
    return result;
}

inline std::vector<std::string> sorted(std::vector<std::string> lines)
{
    std::sort(lines.begin(), lines.end());
    return lines;
}

inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> result;
    for (const auto& part : parts)
        result.insert(result.end(), part.begin(), part.end());
    return sorted(result);
}

// Feeds text to read_stdin_domain_data through a pipe on fd 0.
inline void readStdinData(const std::string& text)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    const int saved = ::dup(0);
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    ASSERT_EQ(read_stdin_domain_data(), 0);
    ::dup2(saved, 0);
    ::close(saved);
}

// A stand-in postmap body that runs the real one except on the listed runs
// (numbers separated by blanks, counted from the stand-in's start), which
// fail with "postmap: fatal: run <n>".
inline std::string failingOnRuns(const std::string& runs)
{
    const std::string count = StandInPostmap::directory() + "/count";
    std::filesystem::remove(count);
    return "n=$(cat " + count + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + count + "\n" +
           "case ' " + runs + " ' in *\" $n \"*) echo \"postmap: fatal: run $n\" >&2; exit 1;; esac\n" +
           "exec " + StandInPostmap::realPostmap() + " \"$@\"";
}

// The restore message for a table label, as the error stream prints it.
inline std::string restoreMessage(const std::string& label)
{
    return "CRITICAL ERROR: Unable to properly restore " + label +
           " used by Halvo.\n"
           "Mail system may be not usable at the moment and it cannot be repaired automatically.\n"
           "Constact Quintaro support to resolve this issue.\n";
}

class MailTablesTest : public MapDirTest {
protected:
    void SetUp() override
    {
        MapDirTest::SetUp();
        for (const char* table : {halvo::mail::kVirtualDomainsTable, halvo::mail::kVirtualTable,
                                  halvo::mail::kVmailboxTable, halvo::mail::kAliasesTable}) {
            halvo::mail::postfix::RecordCache empty{false, true};
            std::vector<halvo::mail::postfix::RecordCache::Record> none;
            empty.addRecordsFromVector(table, none.begin(), none.end());
        }
        // An empty passwd.db where mxadm keeps it: the renames look there
        // for names in use.
        ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
        writeFile("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 " + kHost + " sandbox\n");
        paneldb_test::reset_tables();
        free_stdin_domain_data();
        ASSERT_EQ(0, ::mount("mailroot", kMailRoot.c_str(), "tmpfs", 0, "mode=755"));
        ASSERT_EQ(0, ::chown(kMailRoot.c_str(), maildir_test::popuser_uid(), maildir_test::popuser_gid()));
    }
    void TearDown() override
    {
        free_stdin_domain_data();
        EXPECT_EQ(0, ::umount(kMailRoot.c_str()));
    }
};

}  // namespace mail_tables_test

#endif
