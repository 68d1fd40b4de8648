#ifndef HALVO_TESTS_SUPPORT_MAILSTATE_H
#define HALVO_TESTS_SUPPORT_MAILSTATE_H

// What the panel's mail commands leave behind, as one text that a test
// compares whole: the four lookup tables of the panel's domains as
// "postmap -s" dumps them, the rows of passwd.db and handlers.db, and the
// trees of the mail root and of the DomainKeys keys with owners and modes.
// Inside the sandbox only (the paths are the system's fixed ones).

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/MailStorage.h"
#include "mail/MailTables.h"
#include "mail/authdb/auth_db.h"
#include "tests/support/authdb_support.h"
#include "mail/handlersdb/handlers_db.h"
#include "postfix/RecordCache.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"

namespace mail_state {

const char kPasswdDb[] = "/var/spool/postfix/halvo/passwd.db";
const char kMailRoot[] = "/var/qmail/mailnames";
const char kDomainKeys[] = "/etc/domainkeys";

// The expected or the found state; the lists in any order.
struct MailState {
    std::vector<std::string> virtualDomains;  // "key\tvalue" lines
    std::vector<std::string> virtualRecords;
    std::vector<std::string> vmailbox;
    std::vector<std::string> aliases;
    std::string passwdDomains;  // "name|status" lines, by name
    std::string passwdUsers;    // authdb_test::users lines
    std::vector<std::string> handlers;  // "address|name|enabled"
    std::vector<std::string> mailRoot;    // tree lines, see treeLines
    std::vector<std::string> domainKeys;

    std::string text() const
    {
        std::string all;
        const auto list = [&all](const char* title, std::vector<std::string> lines) {
            std::sort(lines.begin(), lines.end());
            all += std::string(title) + ":\n";
            for (const std::string& line : lines)
                all += "  " + line + "\n";
        };
        const auto rows = [&all](const char* title, const std::string& lines) {
            all += std::string(title) + ":\n";
            std::string::size_type start = 0;
            while (start < lines.size()) {
                const std::string::size_type end = lines.find('\n', start);
                all += "  " + lines.substr(start, end - start) + "\n";
                start = end == std::string::npos ? lines.size() : end + 1;
            }
        };
        list("virtual_domains", virtualDomains);
        list("virtual", virtualRecords);
        list("vmailbox", vmailbox);
        list("aliases", aliases);
        rows("passwd.db domains", passwdDomains);
        rows("passwd.db users", passwdUsers);
        list("handlers.db", handlers);
        list("mail root", mailRoot);
        list("domainkeys", domainKeys);
        return all;
    }
};

// "<path below root>[/] <mode> <owner>:<group>" for every entry, a
// directory marked by "/"; nothing for a missing root.
inline std::vector<std::string> treeLines(const std::string& root)
{
    std::vector<std::string> lines;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        struct stat info;
        if (::lstat(it->path().c_str(), &info) != 0)
            continue;
        const struct passwd* owner = ::getpwuid(info.st_uid);
        const std::string ownerName = owner != nullptr ? owner->pw_name : std::to_string(info.st_uid);
        const struct group* group = ::getgrgid(info.st_gid);
        const std::string groupName = group != nullptr ? group->gr_name : std::to_string(info.st_gid);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        lines.push_back(std::filesystem::relative(it->path(), root).string() +
                        (S_ISDIR(info.st_mode) ? "/" : "") + " " + mode + " " + ownerName + ":" + groupName);
    }
    return lines;
}

inline MailState currentState()
{
    using postmap_test::dump;
    MailState state;
    state.virtualDomains = dump(halvo::mail::kVirtualDomainsTable);
    state.virtualRecords = dump(halvo::mail::kVirtualTable);
    state.vmailbox = dump(halvo::mail::kVmailboxTable);
    state.aliases = dump(halvo::mail::kAliasesTable);
    state.passwdDomains = authdb_test::domains(kPasswdDb);
    state.passwdUsers = authdb_test::users(kPasswdDb);
    state.handlers = postmap_test::lines(
        authdb_test::rows(HANDLERS_DB_DEFAULT_PATH, "SELECT address, name, enabled FROM handlers"));
    state.mailRoot = treeLines(kMailRoot);
    state.domainKeys = treeLines(kDomainKeys);
    return state;
}

// A mail server with no mailbox yet: the mail root holds only the domain's
// directory, passwd.db (with its key) and handlers.db are new and empty,
// and this process reads passwd.db where the tools write it.
inline void freshMailStores(const std::string& domain)
{
    std::filesystem::create_directories(kMailRoot);
    for (const auto& entry : std::filesystem::directory_iterator(kMailRoot))
        std::filesystem::remove_all(entry.path());
    std::filesystem::remove(HANDLERS_DB_DEFAULT_PATH);
    ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
    ASSERT_EQ(0, handlers_db_create());
    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    halvo::mail::createDomainDir(halvo::mail::getMailUser(), domain);
}

// Every mail handler as "address|name", ordered.
inline std::string handlerNames()
{
    return authdb_test::rows(HANDLERS_DB_DEFAULT_PATH, "SELECT address, name FROM handlers ORDER BY address, name");
}

// The virtual records of the six standard names of a domain.
inline std::vector<std::string> standardNames(const std::string& domain)
{
    std::vector<std::string> lines;
    for (const char* name : {"anonymous", "drweb", "kluser", "mailer-daemon", "postmaster", "root"})
        lines.push_back(std::string(name) + "@" + domain + "\t" + name + "@localhost.localdomain");
    return lines;
}

// Exit status, stdout and stderr of a command's run as one text; the pid
// that syslog's copy on stderr carries becomes "PID".
inline std::string transcript(int status, const std::string& out, const std::string& err)
{
    return "status " + std::to_string(status) + "\nstdout:\n" + out + "stderr:\n" + err;
}

inline std::string transcript(const halvo::testing::ProgramRun& run)
{
    static const std::regex pid("mxadm\\[[0-9]+\\]");
    return transcript(run.status, run.out, std::regex_replace(run.err, pid, "mxadm[PID]"));
}

// The run of a command that ended with the fatal report: status 1, the
// report on stdout and stderr.
inline std::string fatal(const std::string& report)
{
    const std::string line = "Fatal error: " + report + "\n";
    return transcript(1, line, line);
}

inline void addRecords(const char* table, const std::vector<halvo::mail::postfix::RecordCache::Record>& records)
{
    halvo::mail::postfix::RecordCache cache = {true, true};
    cache.addRecordsFromVector(table, records.begin(), records.end());
}

// An empty system as mxinit leaves it: empty tables, passwd.db with its key
// (the Postfix spool location selected), handlers.db, an empty mail root and
// no keys; the host's name resolves.
inline void resetMailSystem()
{
    postmap_test::writeFile("/etc/hosts", "127.0.0.1 localhost\n127.0.1.1 sandbox.halvo.test sandbox\n");
    for (const char* table : {halvo::mail::kVirtualDomainsTable, halvo::mail::kVirtualTable,
                              halvo::mail::kVmailboxTable, halvo::mail::kAliasesTable}) {
        halvo::mail::postfix::RecordCache empty = {false, true};
        const std::vector<halvo::mail::postfix::RecordCache::Record> none;
        empty.addRecordsFromVector(table, none.begin(), none.end());
    }
    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    ASSERT_EQ(auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL), 0);
    std::filesystem::remove(HANDLERS_DB_DEFAULT_PATH);
    ASSERT_EQ(handlers_db_create(), 0);
    for (const char* root : {kMailRoot, kDomainKeys})
        for (const auto& entry : std::filesystem::directory_iterator(root))
            std::filesystem::remove_all(entry.path());
}

// What the mailname commands would have made of the mailname info and its
// mail alias hello in the domain (passwd.db row 1): the tables' records,
// passwd.db rows, a handler of info and one of the domain, the Maildir.
inline void addMailnameInfo(const std::string& domain)
{
    addRecords(halvo::mail::kVmailboxTable, {{"info@" + domain, domain + "/info/Maildir/"}});
    addRecords(halvo::mail::kVirtualTable, {{"hello@" + domain, "info@" + domain}});
    EXPECT_EQ(authdb_test::exec(kPasswdDb,
                                "INSERT INTO domains (name, status) VALUES ('" + domain + "', 0);"
                                "INSERT INTO users (dom_id, name, cmusaslsecretPLAIN) VALUES "
                                "(1, 'info', '$1$salt$infohash'), (1, 'hello', '$1$salt$infohash');"),
              "");
    EXPECT_EQ(authdb_test::exec(HANDLERS_DB_DEFAULT_PATH,
                                "INSERT INTO handlers (queue, type, enabled, priority, name, address, "
                                "executable, context) VALUES "
                                "(2, 1, 1, 90, 'autoresponder', 'info@" + domain + "', '/usr/local/oxa/ar', 'none'),"
                                "(0, 3, 1, 10, 'spam', '" + domain + "', '/usr/local/oxa/spam', 'none');"),
              "");
    std::filesystem::create_directories(std::string(kMailRoot) + "/" + domain + "/info/Maildir");
}

inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace mail_state

#endif
