#pragma once

// What the tests of the whole restore share: the maps directory and its
// tables, and a fixture that starts every case from an empty maps directory
// and one main.cf, and puts main.cf and master.cf back as the sandbox seeded
// them afterwards.

#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "tests/support/postconf_test_support.h"
#include "tests/support/postmap_test_support.h"

namespace restore_test {

inline const std::string kMapDir = "/var/spool/postfix/halvo/";
inline const char kMasterCf[] = "/etc/postfix/master.cf";
inline const char* const kTables[] = {"virtual", "vmailbox", "virtual_domains", "aliases", "blacklists", "transport"};

inline std::string spec(const std::string& table)
{
    return "hash:" + kMapDir + table;
}

// A table built by postmap from the records, its text file removed.
inline void makeTable(const std::string& table, const std::string& records)
{
    postmap_test::writeFile(kMapDir + table, records);
    const postmap_test::Run run =
        postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postmap", spec(table)));
    ASSERT_EQ(run.status, 0) << run.err;
    ::unlink((kMapDir + table).c_str());
}

// Tables from an earlier state: records of a deleted domain, a catch-all
// of a domain that now rejects, a deleted blacklist entry, and a table the
// restore does not feed.
inline void seedOldTables()
{
    makeTable("virtual", "info@gone.example info@gone.example\n@reject.example all@reject.example\n");
    makeTable("vmailbox", "info@gone.example gone.example/info/Maildir/\n");
    makeTable("virtual_domains", "gone.example gone.example/\n");
    makeTable("aliases", "_halvo_bounce_gone.example \"|/usr/lib/halvo-9.0/mxreturn\"\n");
    makeTable("blacklists", "old-spam.example REJECT\n");
    makeTable("transport", "relay.example smtp:[192.0.2.1]\n");
}

// main.cf is dated back after each write: a Postfix tool waits while it is
// less than a second old.
inline void setMainCf(const std::string& setting)
{
    ASSERT_EQ(postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-e", setting)).status, 0);
    postconf_test::backdateMainCf();
}

// The maps directory without any file.
inline void emptyMapDir()
{
    for (const auto& entry : std::filesystem::directory_iterator(kMapDir))
        std::filesystem::remove_all(entry.path());
}

// Courier-IMAP's settings files, which the relay and short-name stages
// rewrite.
inline void makeCourierFiles()
{
    std::filesystem::create_directories("/etc/courier-imap/authlib");
    for (const char* file : {"/etc/courier-imap/pop3d", "/etc/courier-imap/pop3d-ssl",
                             "/etc/courier-imap/authlib/authdaemonrc"})
        postmap_test::writeFile(file, "# settings\n");
}

class RestoreSandboxTest : public paneldb_test::PanelDbTest {
protected:
    void SetUp() override
    {
        paneldb_test::PanelDbTest::SetUp();
        savedMainCf_ = postmap_test::readFile(postconf_test::kMainCf);
        savedMasterCf_ = postmap_test::readFile(kMasterCf);
        emptyMapDir();
        setMainCf("mynetworks=127.0.0.0/8");
        setMainCf("smtpd_client_restrictions=permit_mynetworks, reject_rbl_client old.example");
        setMainCf("smtpd_recipient_restrictions=permit_mynetworks, check_policy_service unix:private/policy, "
                  "permit_sasl_authenticated, reject_unauth_destination");
        setMainCf("mailbox_size_limit=0");
        setMainCf("message_size_limit=10240000");
        setMainCf("myhostname=sandbox.halvo.test");
    }
    void TearDown() override
    {
        postmap_test::writeFile(postconf_test::kMainCf, savedMainCf_);
        postconf_test::backdateMainCf();
        postmap_test::writeFile(kMasterCf, savedMasterCf_);
    }

private:
    std::string savedMainCf_;
    std::string savedMasterCf_;
};

}  // namespace restore_test
