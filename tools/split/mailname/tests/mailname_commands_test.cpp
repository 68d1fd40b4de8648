// mxadm-mailname's commands on one mailname and on quotas, run as the panel
// runs them in the sandbox. The domain example.com has the domain aliases
// alias-one.example and Alias-Two.EXAMPLE, the mailname info with the mail
// aliases contact and Hello, and sales; they reach the program from options,
// from a JSON document waiting on stdin, or from one read with --wait-stdin
// (names in capitals are folded before any change). After each run: the
// exit status and outputs, then what the run changed, as the real postmap
// dumps the tables, as SQLite holds passwd.db and handlers.db (passwords
// deciphered by the library), and as the Maildir trees and deliverquota
// show the quotas.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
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
#include "tests/support/MailState.h"
#include "tests/support/IdleStdinRun.h"
#include "tests/support/golden.h"

namespace {

namespace fs = std::filesystem;
using halvo::testing::golden;
using halvo::testing::ProgramRun;
using authdb_test::storedPassword;
using mail_state::transcript;

std::string handlers() { return mail_state::handlerNames(); }

const std::string kPasswdDb = "/var/spool/postfix/halvo/passwd.db";
const std::string kHandlersDb = HANDLERS_DB_DEFAULT_PATH;
const std::string kMailRoot = "/var/qmail/mailnames";
const std::string kDomainDir = kMailRoot + "/example.com";

const std::string kNoDelivery = "| true\n";
const std::string kDelivery = "| true\n| /usr/bin/deliverquota ./Maildir\n";
const std::string kCrypted = "$1$abcdefgh$XYZ";

const char kDocument[] =
    "{\"domain\": {\"name\": \"Example.COM\", \"mbox_quota\": 1, \"mbox_quota_unit\": \"MB\","
    " \"dom_aliases\": [\"alias-one.example\", \"Alias-Two.EXAMPLE\"],"
    " \"mails\": [{\"name\": \"info\", \"aliases\": [\"contact\", \"Hello\"]},"
    " {\"name\": \"sales\", \"mbox_quota\": 2048, \"aliases\": []}]}}";

const std::vector<std::string> kDomains = {"alias-one.example", "alias-two.example", "example.com"};

// How the panel hands the session mail data over.
enum class Source { Options, WaitingDocument, WaitStdin };

const char* sourceName(Source source) {
    switch (source) {
    case Source::Options: return "options";
    case Source::WaitingDocument: return "document waiting on stdin";
    default: return "--wait-stdin";
    }
}

// The password variables of a run; null leaves a variable unset.
struct Passwords {
    const char* plain = nullptr;
    const char* crypted = nullptr;
};

ProgramRun mailnameTool(const std::vector<std::string>& arguments, const std::string& input = "",
                        Passwords passwords = {}) {
    if (passwords.plain != nullptr)
        setenv("OXA_PASSWORD", passwords.plain, 1);
    if (passwords.crypted != nullptr)
        setenv("OXA_CRYPTED_PASSWORD", passwords.crypted, 1);
    ProgramRun run = halvo::testing::runProgram(HALVO_MXADM_MAILNAME, arguments, input);
    unsetenv("OXA_PASSWORD");
    unsetenv("OXA_CRYPTED_PASSWORD");
    return run;
}

// A command on example.com with the session data of the source: the
// quota commands take the default quota as an option, the others the
// domain aliases and mail addresses.
ProgramRun runWith(Source source, std::vector<std::string> arguments, Passwords passwords = {}) {
    arguments.insert(arguments.begin() + 1, "--domain-name=Example.COM");
    std::string input;
    if (source == Source::Options) {
        if (arguments[0] == "--add-mailname" || arguments[0] == "--set-mailbox-disk-quota") {
            arguments.push_back("--default-domain-quota=1048576");
        } else {
            arguments.push_back("--domain-aliases=alias-one.example,Alias-Two.EXAMPLE");
            arguments.push_back("--mail-addresses=info,contact,Hello;sales");
        }
    } else {
        input = kDocument;
        if (source == Source::WaitStdin)
            arguments.push_back("--wait-stdin");
    }
    return mailnameTool(arguments, input, passwords);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The lines of text that begin with name and an at sign.
std::string linesOf(const std::vector<std::string>& lines, const std::string& name) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, name.size() + 1, name + "@") == 0)
            found.push_back(line);
    std::sort(found.begin(), found.end());
    return joined(found);
}

// The records of name under each domain, with the value given.
std::string everywhere(const std::string& name, const std::string& value) {
    std::string text;
    for (const std::string& domain : kDomains)
        text += name + "@" + domain + value + "\n";
    return text;
}

long long attachmentStoreSize(const std::string& name) {
    struct stat info;
    return lstat((kDomainDir + "/" + name + "/@attachments").c_str(), &info) == 0 ? info.st_size : -1;
}

// The mailbox of name: its .qmail file and the quota of its maildirsize
// (which holds the quota less the attachment store), or "none".
std::string mailbox(const std::string& name) {
    const std::string dir = kDomainDir + "/" + name;
    if (!fs::exists(dir))
        return "none";
    const std::string size = postmap_test::readFile(dir + "/Maildir/maildirsize");
    const std::string::size_type end = size.find('S');
    const std::string quota =
        end == std::string::npos ? "unlimited" : std::to_string(std::stoll(size.substr(0, end)) + attachmentStoreSize(name));
    return "qmail [" + postmap_test::readFile(dir + "/.qmail") + "] quota " + quota;
}

std::string mailboxWith(const std::string& qmail, long long quota) {
    return "qmail [" + qmail + "] quota " + std::to_string(quota);
}


// What a check looks at: "virtual NAME" and "users NAME" the virtual records
// and passwd.db rows of the name's addresses, "vmailbox" the whole table,
// "handlers" every handler, "mailbox NAME" the mailbox, "password ADDRESS"
// the deciphered password.
std::string look(const std::string& what) {
    const std::string::size_type blank = what.find(' ');
    const std::string kind = what.substr(0, blank);
    const std::string name = blank == std::string::npos ? "" : what.substr(blank + 1);
    if (kind == "virtual")
        return linesOf(postmap_test::dump(halvo::mail::kVirtualTable), name);
    if (kind == "vmailbox")
        return joined(postmap_test::dump(halvo::mail::kVmailboxTable));
    if (kind == "users")
        return linesOf(postmap_test::lines(authdb_test::users(kPasswdDb)), name);
    if (kind == "handlers")
        return handlers();
    if (kind == "mailbox")
        return mailbox(name);
    if (kind == "password")
        return storedPassword(name);
    return "unknown check " + what;
}

struct Check {
    std::string what;
    std::string expected;
};

// Empty tables as mxinit leaves them, passwd.db with its key, handlers.db,
// the domain's mail directory, and one handler of info.
class MailnameCommands : public postmap_test::MapDirTest {
protected:
    void SetUp() override {
        MapDirTest::SetUp();
        for (const char* table : {halvo::mail::kVirtualDomainsTable, halvo::mail::kVirtualTable,
                                  halvo::mail::kVmailboxTable, halvo::mail::kAliasesTable}) {
            halvo::mail::postfix::RecordCache rewrite = {false, true};
            const std::vector<halvo::mail::postfix::RecordCache::Record> none;
            rewrite.addRecordsFromVector(table, none.begin(), none.end());
        }
        ASSERT_NO_FATAL_FAILURE(mail_state::freshMailStores("example.com"));
        addHandler("info@example.com", "autoresponder");
    }

    void addHandler(const std::string& address, const std::string& name) {
        ASSERT_EQ("", authdb_test::exec(kHandlersDb, "INSERT INTO handlers VALUES (2, 1, 1, 90, '" + name + "', '" +
                                                         address + "', '/usr/local/oxa/handlers/hooks/" + name +
                                                         "', 'none', 0)"));
    }

    // Runs a command that must succeed silently.
    void mustRun(Source source, const std::vector<std::string>& arguments, Passwords passwords = {}) {
        ASSERT_EQ(transcript(0, "", ""), transcript(runWith(source, arguments, passwords))) << arguments[0];
    }
};

const std::string kNotFilled =
    "mxadm[PID]: Session mail DB info is not filled in call to get_domaliases_by_domain(). Probably a "
    "programming error.\n";

TEST_F(MailnameCommands, EachCommandWithTheSessionDataOfEachSource) {
    struct Step {
        std::vector<std::string> arguments;
        Passwords passwords;
        std::string err;  // what the run writes to stderr; it exits with 0
        std::vector<Check> checks;
    };
    for (const Source source : {Source::Options, Source::WaitingDocument, Source::WaitStdin}) {
        SetUp();
        const bool options = source == Source::Options;
        const bool waitStdin = source == Source::WaitStdin;
        const std::string infoHandler = "info@example.com|autoresponder\n";
        const std::vector<Step> steps = {
            // The quota options carry no domain aliases: with them the new
            // mailname is known under the domain alone.
            {{"--add-mailname", "--mailname=Info"}, {}, "",
             {{"virtual info", options ? "info@example.com\tinfo@example.com\n"
                                       : everywhere("info", "\tinfo@example.com")},
              {"vmailbox", "info@example.com\texample.com/info/Maildir/\n"},
              {"mailbox info", mailboxWith(kNoDelivery, 1048576)},
              {"users info", ""}}},
            // With its own quota it needs no session data and reads no
            // stdin unless told to: it knows no domain alias then.
            {{"--add-mailname", "--mailname=sales", "--disk-quota=4096"}, {}, waitStdin ? "" : kNotFilled + kNotFilled,
             {{"virtual sales", waitStdin ? everywhere("sales", "\tsales@example.com")
                                          : "sales@example.com\tsales@example.com\n"},
              {"mailbox sales", mailboxWith(kNoDelivery, 4096)}}},
            {{"--add-mailbox", "--mailname=info"}, {"Secret-1"}, "",
             {{"mailbox info", mailboxWith(kDelivery, 1048576)},
              {"users info", everywhere("info", "|<enciphered>|NULL|0|0")},
              {"password info@alias-two.example", "1 info@alias-two.example|Secret-1|0\n"}}},
            // The alias's password record and info's handlers under the
            // domain and both domain aliases.
            {{"--add-alias", "--mailname=info", "--alias=Office"}, {}, "",
             {{"virtual office", everywhere("office", "\tinfo@example.com")},
              {"users office", everywhere("office", "|<enciphered>|NULL|0|0")},
              {"password office@alias-one.example", "1 office@alias-one.example|Secret-1|0\n"},
              {"handlers", infoHandler + everywhere("office", "|autoresponder")}}},
            // info and its session aliases, under every domain.
            {{"--set-password", "--mailname=info"}, {nullptr, kCrypted.c_str()}, "",
             {{"users info", everywhere("info", "|NULL|" + kCrypted + "|0|0")},
              {"users contact", everywhere("contact", "|NULL|" + kCrypted + "|0|0")},
              {"users hello", everywhere("hello", "|NULL|" + kCrypted + "|0|0")},
              {"users office", everywhere("office", "|<enciphered>|NULL|0|0")}}},
            // The handlers of the alias go in the domain only.
            {{"--remove-alias", "--mailname=info", "--alias=office"}, {}, "",
             {{"virtual office", ""},
              {"users office", ""},
              {"handlers", "info@example.com|autoresponder\noffice@alias-one.example|autoresponder\n"
                           "office@alias-two.example|autoresponder\n"}}},
            {{"--set-mailbox-disk-quota", "--mailname=info", "--disk-quota=5000"}, {}, "",
             {{"mailbox info", mailboxWith(kDelivery, 5000)}}},
            // A negative quota: the session domain quota.
            {{"--set-mailbox-disk-quota", "--mailname=info", "--disk-quota=-1"}, {}, "",
             {{"mailbox info", mailboxWith(kDelivery, 1048576)}}},
            // The mailnames of the session data without a quota of their
            // own: the document gives sales one.
            {{"--set-domain-disk-quota", "--disk-quota=3000"}, {}, "",
             {{"mailbox info", mailboxWith(kDelivery, 3000)},
              {"mailbox sales", mailboxWith(kNoDelivery, options ? 3000 : 4096)}}},
            // With a password the rows move, under the domain aliases too,
            // keeping their passwords.
            {{"--rename-mailname", "--old-mailname=info", "--new-mailname=Boss"}, {"Secret-2"}, "",
             {{"mailbox info", "none"},
              {"mailbox boss", mailboxWith(kDelivery, 3000)},
              {"virtual info", ""},
              {"vmailbox", "boss@example.com\texample.com/boss/Maildir/\nsales@example.com\texample.com/sales/Maildir/\n"},
              {"users info", ""},
              {"users boss", everywhere("boss", "|NULL|" + kCrypted + "|0|0")},
              {"handlers", "boss@example.com|autoresponder\noffice@alias-one.example|autoresponder\n"
                           "office@alias-two.example|autoresponder\n"}}},
            {{"--remove-mailbox", "--mailname=boss"}, {}, "",
             {{"mailbox boss", mailboxWith(kNoDelivery, 3000)},
              {"users boss", ""},
              {"users contact", everywhere("contact", "|NULL|" + kCrypted + "|0|0")}}},
            {{"--remove-mailname", "--mailname=sales"}, {}, "",
             {{"mailbox sales", "none"}, {"virtual sales", ""},
              {"vmailbox", "boss@example.com\texample.com/boss/Maildir/\n"}}},
            {{"--remove-mailname", "--mailname=boss"}, {}, "",
             {{"mailbox boss", "none"}, {"virtual boss", ""}, {"vmailbox", ""},
              {"handlers", "office@alias-one.example|autoresponder\noffice@alias-two.example|autoresponder\n"}}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(sourceName(source)) + ": " + step.arguments[0] + " " + step.arguments[1]);
            EXPECT_EQ(transcript(0, "", step.err), transcript(runWith(source, step.arguments, step.passwords)));
            for (const Check& check : step.checks)
                EXPECT_EQ(check.expected, look(check.what)) << check.what;
        }
    }
}

}  // namespace

namespace {

// The document of the session data, waiting on stdin.
ProgramRun run(const std::vector<std::string>& arguments, Passwords passwords = {}) {
    return runWith(Source::WaitingDocument, arguments, passwords);
}

// Failures end with the status the command gives them, after the steps
// before them; info has a mailbox with a password and a handler.
TEST_F(MailnameCommands, FailuresEndWithTheirStatusAfterTheEarlierSteps) {
    ASSERT_NO_FATAL_FAILURE(mustRun(Source::WaitingDocument, {"--add-mailname", "--mailname=info"}));
    ASSERT_NO_FATAL_FAILURE(mustRun(Source::WaitingDocument, {"--add-mailbox", "--mailname=info"}, {"Secret-1"}));
    const std::string noHandlers =
        "mxadm[PID]: Unable to open database /var/lib/halvo/mail/handlers/handlers.db: unable to open database file\n";

    // handlers.db cannot be opened: the alias's password records are made
    // under every domain all the same, each handler copy is reported.
    fs::rename(kHandlersDb, kHandlersDb + ".away");
    EXPECT_EQ(transcript(1, "",
                         noHandlers + "Unable to clone mail handlers for office@alias-one.example" + noHandlers +
                             "Unable to clone mail handlers for office@alias-two.example" + noHandlers +
                             "Unable to clone mail handlers for office@example.com"),
              transcript(run({"--add-alias", "--mailname=info", "--alias=office"})));
    EXPECT_EQ(everywhere("office", "|<enciphered>|NULL|0|0"), look("users office"));
    // The -1 of the handler deletion is passed on as 255, the earlier
    // steps done.
    EXPECT_EQ(transcript(255, "", noHandlers), transcript(run({"--remove-alias", "--mailname=info", "--alias=office"})));
    EXPECT_EQ("", look("virtual office"));
    EXPECT_EQ("", look("users office"));
    EXPECT_EQ(transcript(255, "", noHandlers), transcript(run({"--remove-mailname", "--mailname=info"})));
    EXPECT_EQ("none", look("mailbox info"));
    EXPECT_EQ("", look("users info"));
    fs::rename(kHandlersDb + ".away", kHandlersDb);
}

// A passwd.db that is no database: the commands whose password step fails
// end with 1; the removals of a mailname stop before anything else.
TEST_F(MailnameCommands, APasswordDatabaseThatFailsEndsWithOne) {
    ASSERT_NO_FATAL_FAILURE(mustRun(Source::WaitingDocument, {"--add-mailname", "--mailname=info"}));
    ASSERT_NO_FATAL_FAILURE(mustRun(Source::WaitingDocument, {"--add-mailbox", "--mailname=info"}, {"Secret-1"}));
    fs::rename(kPasswdDb, kPasswdDb + ".away");
    postmap_test::writeFile(kPasswdDb, std::string(4096, 'z'));
    const struct {
        std::vector<std::string> arguments;
        Passwords passwords;
        std::string mailbox;  // info's mailbox afterwards
    } cases[] = {
        {{"--set-password", "--mailname=info"}, {"Secret-2"}, mailboxWith(kDelivery, 1048576)},
        {{"--remove-mailname", "--mailname=info"}, {}, mailboxWith(kDelivery, 1048576)},
        {{"--remove-mailbox", "--mailname=info"}, {}, mailboxWith(kNoDelivery, 1048576)},
        {{"--add-mailbox", "--mailname=info"}, {"Secret-2"}, mailboxWith(kDelivery, 1048576)},
        {{"--remove-alias", "--mailname=info", "--alias=contact"}, {}, mailboxWith(kDelivery, 1048576)},
        {{"--add-alias", "--mailname=info", "--alias=office"}, {}, mailboxWith(kDelivery, 1048576)},
    };
    for (const auto& c : cases) {
        const ProgramRun result = run(c.arguments, c.passwords);
        EXPECT_EQ(1, result.status) << c.arguments[0] << "\n" << result.err;
        EXPECT_EQ("", result.out) << c.arguments[0];
        EXPECT_NE(std::string::npos, result.err.find("file is not a database")) << c.arguments[0] << "\n" << result.err;
        EXPECT_EQ(c.mailbox, look("mailbox info")) << c.arguments[0];
        EXPECT_EQ("info@example.com\texample.com/info/Maildir/\n", look("vmailbox")) << c.arguments[0];
    }

    // A passwd.db without the domain's row: the rename of the rows fails
    // after the tables and the tree, and its -1 is passed on as 255.
    fs::rename(kPasswdDb + ".away", kPasswdDb);
    ASSERT_EQ("", authdb_test::exec(kPasswdDb, "DELETE FROM users; DELETE FROM domains"));
    EXPECT_EQ(transcript(255, "",
                         "mxadm[PID]: No such domain 'example.com' in the mail authentication DB\n"
                         "mxadm[PID]: Unable to rename mailname info@example.com to boss\n"),
              transcript(run({"--rename-mailname", "--old-mailname=info", "--new-mailname=boss"}, {"Secret-1"})));
    EXPECT_EQ("none", look("mailbox info"));
    EXPECT_EQ(mailboxWith(kDelivery, 1048576), look("mailbox boss"));
    EXPECT_EQ("info@example.com|autoresponder\n", handlers());
}

// Refused words and session data that cannot be read change nothing.
TEST_F(MailnameCommands, RefusalsChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(mustRun(Source::WaitingDocument, {"--add-mailname", "--mailname=info"}));
    const std::string unreadable =
        "Fatal error: std::runtime_error(Failed to read and parse session mail data from STDIN. See mail log for "
        "details.)\n";
    const std::string refusedDocument =
        "{\"domain\": {\"name\": \"example.com\", \"dom_aliases\": [\"bad_alias\"], \"mails\": []}}";
    // A document for another domain is refused before any change: the
    // library would take that domain's aliases and mailnames for this one.
    const std::string otherDocument =
        "{\"domain\": {\"name\": \"Other.Example\", \"dom_aliases\": [\"alias-one.example\"], \"mails\": "
        "[{\"name\": \"info\", \"aliases\": []}]}}";
    const std::string otherDomain =
        "Fatal error: std::runtime_error(Session mail data from STDIN are for domain 'other.example', not for the "
        "command's domain 'example.com'.)\n";
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string input;
        std::string transcript;
    } cases[] = {
        {"stdin at its end", {"--remove-mailname", "--domain-name=example.com", "--mailname=info"}, "",
         transcript(1, unreadable,
                    "mxadm[PID]: Session mail DB info parsing error: JSON object is expected. Error occured at offset 0, "
                    "character '\\x00'. \n" + unreadable)},
        {"a refused document", {"--remove-mailname", "--domain-name=example.com", "--mailname=info"},
         refusedDocument,
         transcript(1, unreadable,
                    "mxadm[PID]: Session mail DB info parsing error: Custom JSON value constraint failed: Domain alias is "
                    "not valid. Error occured at offset 62, character ']'. \n" + unreadable)},
        {"a document of another domain", {"--set-domain-disk-quota", "--domain-name=example.com", "--disk-quota=5"},
         otherDocument, transcript(1, otherDomain, otherDomain)},
        {"a document of another domain for --remove-domain",
         {"--remove-domain", "--domain-name=example.com", "--wait-stdin"}, otherDocument,
         transcript(1, otherDomain, otherDomain)},
        {"a document of another domain for --add-alias",
         {"--add-alias", "--domain-name=example.com", "--mailname=info", "--alias=office", "--wait-stdin"},
         otherDocument, transcript(1, otherDomain, otherDomain)},
        {"a document of another domain waiting on stdin",
         {"--remove-mailname", "--domain-name=Example.COM", "--mailname=info"}, otherDocument,
         transcript(1, otherDomain, otherDomain)},
        {"a mailname that is no local part",
         {"--remove-mailname", "--domain-name=example.com", "--mailname=../info", "--domain-aliases=a.example"}, "",
         mail_state::fatal("std::runtime_error(../info - local part of mailname has incorrect format.)")},
        {"a domain alias that is no domain",
         {"--remove-mailname", "--domain-name=example.com", "--mailname=info", "--domain-aliases=ok.example,bad_alias.example"}, "",
         mail_state::fatal("std::runtime_error(bad_alias.example - domain has incorrect format.)")},
        {"an alias with a blank",
         {"--remove-alias", "--domain-name=example.com", "--mailname=info", "--alias=in fo",
          "--domain-aliases=a.example"},
         "", ""},
        {"a missing mandatory option", {"--set-domain-disk-quota", "--domain-name=example.com"}, "", ""},
    };
    const auto state = [] {
        return look("mailbox info") + look("virtual info") + look("vmailbox") + look("users info") + handlers() +
               joined(postmap_test::dump(halvo::mail::kVirtualDomainsTable));
    };
    const std::string before = state();
    for (const auto& c : cases) {
        const ProgramRun result = mailnameTool(c.arguments, c.input);
        if (c.transcript.empty())  // an option error: its message and the usage
            EXPECT_EQ(1, result.status) << c.title;
        else
            EXPECT_EQ(c.transcript, transcript(result)) << c.title;
        EXPECT_EQ(before, state()) << c.title;
    }
}

// --set-mailbox-disk-quota shows its session options as optional, and they
// are: only a negative quota (the domain's) needs the session data.
TEST_F(MailnameCommands, MailboxQuotaNeedsSessionDataOnlyForTheDomainQuota) {
    ASSERT_EQ(transcript(0, "", ""), transcript(mailnameTool({"--add-mailname", "--domain-name=example.com",
                                                              "--mailname=info", "--default-domain-quota=1048576"})));
    const std::string unreadable =
        "Fatal error: std::runtime_error(Failed to read and parse session mail data from STDIN. See mail log for "
        "details.)\n";
    const struct {
        const char* title;
        std::vector<std::string> arguments;
        std::string transcript;
        std::string mailbox;
    } cases[] = {
        {"its own quota without session data", {"--disk-quota=5000"}, transcript(0, "", ""),
         mailboxWith(kNoDelivery, 5000)},
        {"the domain's quota without session data", {"--disk-quota=-1"},
         transcript(1, unreadable,
                    "mxadm[PID]: Session mail DB info parsing error: JSON object is expected. Error occured at offset 0, "
                    "character '\\x00'. \n" + unreadable),
         mailboxWith(kNoDelivery, 5000)},
        {"the domain's quota from the option", {"--disk-quota=-1", "--default-domain-quota=2048"},
         transcript(0, "", ""), mailboxWith(kNoDelivery, 2048)},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--set-mailbox-disk-quota", "--domain-name=example.com",
                                              "--mailname=info"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(c.transcript, transcript(mailnameTool(arguments, ""))) << c.title;
        EXPECT_EQ(c.mailbox, look("mailbox info")) << c.title;
    }
    const ProgramRun help = mailnameTool({"--set-mailbox-disk-quota", "--help"});
    EXPECT_NE(std::string::npos,
              help.out.find("--disk-quota=<quota>\n\t[--default-domain-quota=<quota>] [--wait-stdin]\n"))
        << help.out;
}

// Delivers a message of size bytes into the mailbox of name as the .qmail
// line does: deliverquota's exit status (77 over the quota).
int deliver(const std::string& name, size_t size) {
    const std::string message = "Subject: size\n\n" + std::string(size - 15, 'x');
    return halvo::testing::runProgram("/usr/sbin/deliverquota", {kDomainDir + "/" + name + "/Maildir"}, message)
        .status;
}

// The quota of the default-domain-quota option as deliverquota enforces it,
// then the mailbox's own quota, and the size the tool reports.
TEST_F(MailnameCommands, QuotasAsDeliverquotaEnforcesThemAndTheMailboxSize) {
    const ProgramRun added = mailnameTool(
        {"--add-mailname", "--domain-name=example.com", "--mailname=info", "--default-domain-quota=1048576"});
    ASSERT_EQ(transcript(0, "", ""), transcript(added));
    EXPECT_EQ(mailboxWith(kNoDelivery, 1048576), look("mailbox info"));
    EXPECT_EQ(0, deliver("info", 1000000));
    EXPECT_EQ(77, deliver("info", 100000));

    ASSERT_NO_FATAL_FAILURE(
        mustRun(Source::Options, {"--set-mailbox-disk-quota", "--mailname=info", "--disk-quota=2000000"}));
    EXPECT_EQ(0, deliver("info", 100000));
    EXPECT_EQ(77, deliver("info", 1000000));

    // The Maildir++ usage and the attachment store (in bytes, or in its
    // allocated blocks); no stdin is read, nothing but the number printed.
    struct stat store;
    ASSERT_EQ(0, lstat((kDomainDir + "/info/@attachments").c_str(), &store));
    const struct {
        std::vector<std::string> arguments;
        long long size;
    } cases[] = {
        {{"--get-mailbox-size", "--domain-name=Example.COM", "--mailname=INFO"}, 1100000 + store.st_size},
        {{"--get-mailbox-size", "--in-blocks", "--domain-name=example.com", "--mailname=info"},
         1100000 + store.st_blocks * 512},
    };
    for (const auto& c : cases)
        EXPECT_EQ(transcript(0, std::to_string(c.size), ""), transcript(mailnameTool(c.arguments, kDocument)));
}

const std::string kRequest =
    "This command requires additional data to be passed via STDIN in JSON format.\n"
    "To get help on expected input data format call this utility with --help-stdin option.\n"
    "Type ^D (send EOF) to abort.\n";

// Without session options, a command that needs the data asks for the
// document on an idle stdin and waits; "--add-mailname" with its own quota
// needs none and never asks.
TEST_F(MailnameCommands, ACommandAsksForTheDocumentOnlyWhenItNeedsIt) {
    const session_test::IdleStdinRun asked = session_test::runWithIdleStdin(
        {HALVO_MXADM_MAILNAME, "--add-mailname", "--domain-name=example.com", "--mailname=info"}, kRequest, kDocument);
    EXPECT_TRUE(asked.requestSeen);
    EXPECT_TRUE(asked.quietBeforeDocument);
    EXPECT_EQ(transcript(0, kRequest, ""), transcript(asked.run));
    EXPECT_EQ(everywhere("info", "\tinfo@example.com"), look("virtual info"));
    EXPECT_EQ(mailboxWith(kNoDelivery, 1048576), look("mailbox info"));

    // Its stdin an idle pipe that stays open: a read would never end.
    int idle[2];
    ASSERT_EQ(0, pipe2(idle, O_CLOEXEC));
    halvo::process::CommandSpec command(HALVO_MXADM_MAILNAME);
    command.arguments.insert(command.arguments.end(), {"--add-mailname", "--domain-name=example.com",
                                                       "--mailname=sales", "--disk-quota=100"});
    ProgramRun quiet;
    halvo::process::Pipe run(command);
    run.stdinMode = static_cast<halvo::process::StreamMode>(idle[0]);
    run.stdoutMode = halvo::process::STREAM_PIPE;
    run.stdoutReader = halvo::process::makeStringCollector(quiet.out);
    run.stderrMode = halvo::process::STREAM_PIPE;
    run.stderrReader = halvo::process::makeStringCollector(quiet.err);
    const int status = run.launch();
    close(idle[0]);
    close(idle[1]);
    quiet.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    EXPECT_EQ(transcript(0, "", kNotFilled + kNotFilled), transcript(quiet));
    EXPECT_EQ(mailboxWith(kNoDelivery, 100), look("mailbox sales"));
}

// "--add-mailname" with a negative "--disk-quota" and no document gives the
// mailbox no quota and all its records; a step that fails after the
// directory was made takes the directory and the vmailbox record away again.
TEST_F(MailnameCommands, AddMailnameWithItsOwnQuotaSucceedsOrLeavesNothing) {
    const ProgramRun unlimited =
        mailnameTool({"--add-mailname", "--domain-name=example.com", "--mailname=info", "--disk-quota=-1"});
    EXPECT_EQ(transcript(0, "", kNotFilled + kNotFilled), transcript(unlimited));
    // A quota header of 0 bytes is no limit.
    const std::string noLimit = postmap_test::lines(
        postmap_test::readFile(kDomainDir + "/info/Maildir/maildirsize")).at(0);
    EXPECT_EQ("0S,0C", noLimit);
    EXPECT_EQ(0, deliver("info", 5000000));
    EXPECT_EQ("info@example.com\texample.com/info/Maildir/\n", look("vmailbox"));
    EXPECT_EQ("info@example.com\tinfo@example.com\n", look("virtual info"));

    // The virtual table cannot be written: a directory at its database's name.
    const std::string virtualDb = "/var/spool/postfix/halvo/virtual.db";
    ASSERT_TRUE(fs::remove(virtualDb));
    ASSERT_TRUE(fs::create_directory(virtualDb));
    const ProgramRun failed =
        mailnameTool({"--add-mailname", "--domain-name=example.com", "--mailname=sales", "--disk-quota=100"});
    fs::remove(virtualDb);
    EXPECT_EQ(1, failed.status) << failed.err;
    EXPECT_EQ("none", look("mailbox sales"));
    EXPECT_EQ("info@example.com\texample.com/info/Maildir/\n", look("vmailbox"));
    EXPECT_TRUE(fs::exists(kDomainDir + "/info/Maildir"));
}

// The help of a command: its parser texts and its options in order.
// --get-mailbox-size takes mxadm's options, and its help is mxadm's.
TEST(MailnameCommandHelp, ACommandsHelpShowsItsTextsAndOptions) {
    const std::pair<std::string, std::string> cases[] = {
        {"rename-mailname", golden("rename-mailname-help.txt")},
        {"add-mailname", golden("add-mailname-help.txt")},
        {"get-mailbox-size",
         halvo::testing::mxadmGolden("mailname", "get-mailbox-size.txt")},
    };
    for (const auto& [command, help] : cases)
        EXPECT_EQ(transcript(0, help, ""), transcript(mailnameTool({"--" + command, "--help"}))) << command;
}

}  // namespace
