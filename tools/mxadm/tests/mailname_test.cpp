// The mailname and mailbox commands of mxadm run as the panel runs them:
// the real program against real postmap tables, passwd.db, handlers.db and
// mail trees in the sandbox, the domain data from the MariaDB fixture (the
// rows of panel_db_support.h: example.com with the aliases alias-one.example
// and alias-two.example, its mailnames info, with the mail aliases contact
// and hello, and sales; a mailbox quota of 1048576 bytes) or from stdin lines.
// Each case compares stdout, stderr and the exit status whole, and then the
// state after.
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/panel_db_support.h"
#include "mail/MailStorage.h"
#include "mail/authdb/auth_db.h"
#include "tests/support/authdb_support.h"
#include "mail/handlersdb/handlers_db.h"
#include "postfix/Postmap.h"
#include "tests/support/postmap_test_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/MailState.h"
#include "tests/support/golden.h"

namespace {

namespace fs = std::filesystem;
using halvo::testing::golden;
using halvo::testing::ProgramRun;

const std::string kPasswdDb = "/var/spool/postfix/halvo/passwd.db";
const std::string kHandlersDb = HANDLERS_DB_DEFAULT_PATH;
const std::string kMailRoot = "/var/qmail/mailnames";
const std::string kInfoDir = kMailRoot + "/example.com/info";

// The stdin lines of "--use-stdin-instead-db": other aliases than the
// database's.
const std::string kStdinData =
    "domain: example.com;\nmailbox_list: info;\nmail_aliases: contact;\n"
    "dom_aliases: one.example two.example;\n";

// The password variables of a run; null leaves a variable unset.
struct Passwords {
    const char* plain = nullptr;
    const char* crypted = nullptr;
};

// A run of mxadm with the variables set for it alone. The process id that
// syslog's copy on stderr carries becomes "mxadm: ".
ProgramRun mxadm(const std::vector<std::string>& arguments, Passwords passwords = {},
                 const std::string& input = std::string()) {
    const std::pair<const char*, const char*> variables[] = {{"OXA_PASSWORD", passwords.plain},
                                                             {"OXA_CRYPTED_PASSWORD", passwords.crypted}};
    for (const auto& variable : variables)
        if (variable.second != nullptr)
            setenv(variable.first, variable.second, 1);
    ProgramRun run = halvo::testing::runProgram(HALVO_MXADM, arguments, input);
    unsetenv("OXA_PASSWORD");
    unsetenv("OXA_CRYPTED_PASSWORD");
    run.err = std::regex_replace(run.err, std::regex("mxadm\\[[0-9]+\\]: "), "mxadm: ");
    return run;
}

std::string transcript(const ProgramRun& run) {
    return "status " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

std::string expected(int status, const std::string& out = "", const std::string& err = "") {
    return "status " + std::to_string(status) + "\nstdout:\n" + out + "stderr:\n" + err;
}

// A fatal report goes to stderr and then to stdout.
std::string fatal(const std::string& line) {
    return expected(1, line + "\n", line + "\n");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

std::string table(const std::string& name) {
    const std::string path = "/var/spool/postfix/halvo/" + name;
    if (!postmap_test::exists(path + ".db"))
        return "(no table)\n";
    return joined(postmap_test::dump("hash:" + path));
}

// Every entry below the mail root: path, mode, owner and group; a file with
// its content.
std::string mailTree() {
    std::vector<std::string> lines;
    for (const auto& entry : fs::recursive_directory_iterator(kMailRoot)) {
        struct stat info;
        if (lstat(entry.path().c_str(), &info) != 0)
            continue;
        const passwd* user = getpwuid(info.st_uid);
        const group* owner = getgrgid(info.st_gid);
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
        std::string line = entry.path().string().substr(kMailRoot.size() + 1) + " " + mode + " " +
                           (user ? user->pw_name : "?") + ":" + (owner ? owner->gr_name : "?");
        if (S_ISREG(info.st_mode))
            line += " [" + postmap_test::readFile(entry.path()) + "]";
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return joined(lines);
}

// The size of a mailbox's attachment store: its own directory entry counts.
long long attachmentStoreSize(const std::string& name) {
    struct stat info;
    if (lstat((kMailRoot + "/example.com/" + name + "/@attachments").c_str(), &info) != 0)
        return -1;
    return info.st_size;
}

// The maildirsize of an empty mailbox with the quota: the quota less the
// attachment store, no message.
std::string emptyMaildirsize(long long quota, const std::string& name = "info") {
    return std::to_string(quota - attachmentStoreSize(name)) + "S,0C\n           0           0\n";
}

// The tree of a new mailname, under the name given.
std::string newMailnameTree(const std::string& name, const std::string& qmail,
                            std::string quota = std::string()) {
    if (quota.empty())
        quota = emptyMaildirsize(1048576, name);
    std::string tree;
    const std::string dir = "example.com/" + name;
    for (const std::string& line :
         {dir + " 0700 popuser:popuser", dir + "/.qmail 0600 popuser:popuser [" + qmail + "]",
          dir + "/@attachments 0700 popuser:popuser", dir + "/Maildir 0700 popuser:popuser",
          dir + "/Maildir/.Spam 0700 popuser:popuser", dir + "/Maildir/.Spam/cur 0700 popuser:popuser",
          dir + "/Maildir/.Spam/new 0700 popuser:popuser", dir + "/Maildir/.Spam/tmp 0700 popuser:popuser",
          dir + "/Maildir/cur 0700 popuser:popuser",
          dir + "/Maildir/maildirsize 0644 popuser:popuser [" + quota + "]",
          dir + "/Maildir/new 0700 popuser:popuser", dir + "/Maildir/tmp 0700 popuser:popuser"})
        tree += line + "\n";
    return tree;
}

const std::string kNoDelivery = "| true\n";
const std::string kDelivery = "| true\n| /usr/bin/deliverquota ./Maildir\n";

std::string handlers() { return mail_state::handlerNames(); }

using authdb_test::storedPassword;

// The user rows of one mailname under example.com and the database's two
// aliases, all with the same password columns and statuses.
std::string rowsEverywhere(const std::string& name, const std::string& columns,
                           const std::vector<std::string>& domains = {"alias-one.example",
                                                                      "alias-two.example",
                                                                      "example.com"}) {
    std::string rows;
    for (const std::string& domain : domains)
        rows += name + "@" + domain + "|" + columns + "\n";
    return rows;
}

// The tables, passwd.db rows, handlers and mail tree, as one text.
std::string wholeState() {
    return "virtual_domains:\n" + table("virtual_domains") + "virtual:\n" + table("virtual") + "vmailbox:\n" +
           table("vmailbox") + "users:\n" + authdb_test::users(kPasswdDb) + "handlers:\n" + handlers() +
           "mail:\n" + mailTree();
}

TEST(MailnameCommandHelp, EachCommandPrintsItsTextsAndOptions) {
    for (const char* command : {"add-mailname", "remove-mailname", "rename-mailname", "add-mailbox",
                                "remove-mailbox", "get-mailbox-size", "set-password", "set-mailbox-disk-quota"}) {
        const std::string help = golden(std::string(command) + ".txt");
        ASSERT_NE("", help) << command;
        EXPECT_EQ(expected(0, help), transcript(mxadm({std::string("--") + command, "--help"}))) << command;
    }
}

class MailnameCommands : public paneldb_test::PanelDbTest {
protected:
    void SetUp() override {
        PanelDbTest::SetUp();
        paneldb_test::seed_panel();
        for (const auto& entry : fs::directory_iterator("/var/spool/postfix/halvo"))
            fs::remove_all(entry.path());
        ASSERT_NO_FATAL_FAILURE(mail_state::freshMailStores("example.com"));
    }

    // "--add-mailname" of info, which must succeed.
    void addInfo() {
        ASSERT_EQ(expected(0), transcript(mxadm({"--add-mailname", "--domain-name=example.com",
                                                 "--mailname=info"})));
    }
    void addInfoMailbox(Passwords passwords) {
        addInfo();
        ASSERT_EQ(expected(0), transcript(mxadm({"--add-mailbox", "--domain-name=example.com",
                                                 "--mailname=info"},
                                                passwords)));
    }
    void addHandler(const std::string& address, const std::string& name) {
        ASSERT_EQ("", authdb_test::exec(kHandlersDb,
                                        "INSERT INTO handlers VALUES (2, 1, 1, 90, '" + name + "', '" + address +
                                            "', '/usr/local/oxa/handlers/hooks/" + name + "', 'none', 0)"));
    }
};

TEST_F(MailnameCommands, AddMailnameMakesTheTreeAndTheRecordsButNoPassword) {
    const struct {
        std::vector<std::string> arguments;
        long long quota;
    } cases[] = {
        {{"--add-mailname", "--domain-name=example.com", "--mailname=info"}, 1048576},
        // The mail stays; the .qmail file and the quota are set anew.
        {{"--add-mailname", "--domain-name=example.com", "--mailname=info", "--disk-quota=5000"}, 5000},
        {{"--add-mailname", "--domain-name=example.com", "--mailname=info", "--disk-quota=-1"}, 1048576},
    };
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({"Secret-1"}));
    postmap_test::writeFile(kInfoDir + "/Maildir/new/1.host,S=5", "hello");
    const std::string users = authdb_test::users(kPasswdDb);
    for (const auto& c : cases) {
        EXPECT_EQ(expected(0), transcript(mxadm(c.arguments)));
        std::string tree = newMailnameTree(
            "info", kNoDelivery,
            std::to_string(c.quota - attachmentStoreSize("info")) + "S,0C\n           5           1\n");
        tree.insert(tree.find("example.com/info/Maildir/tmp"),
                    "example.com/info/Maildir/new/1.host,S=5 0644 root:root [hello]\n");
        EXPECT_EQ("example.com 0750 popuser:popuser\n" + tree, mailTree());
        EXPECT_EQ("info@alias-one.example\tinfo@example.com\ninfo@alias-two.example\tinfo@example.com\n"
                  "info@example.com\tinfo@example.com\n",
                  table("virtual"));
        EXPECT_EQ("info@example.com\texample.com/info/Maildir/\n", table("vmailbox"));
        EXPECT_EQ(users, authdb_test::users(kPasswdDb));
    }
}

// popuser replaces the .qmail file of a mailname, or of a mailname directory
// it made before the panel adds that name, by a hard link to poplock.db
// (postfix:popuser 0460, which popuser may link). No command changes the
// linked file; adding the mailname puts a new .qmail file in its place.
TEST_F(MailnameCommands, AHardLinkPlantedByPopuserNeverChangesTheLinkedFile) {
    const std::string lock = "/var/spool/postfix/halvo-pop/poplock.db";
    const struct passwd* postfix = ::getpwnam("postfix");
    const struct passwd* popuser = ::getpwnam("popuser");
    ASSERT_TRUE(postfix != nullptr && popuser != nullptr);
    fs::create_directories(fs::path(lock).parent_path());
    postmap_test::writeFile(lock, "lock data\n");
    ASSERT_EQ(0, ::chown(lock.c_str(), postfix->pw_uid, popuser->pw_gid));
    ASSERT_EQ(0, ::chmod(lock.c_str(), 0460));
    ASSERT_NO_FATAL_FAILURE(addInfo());
    const struct {
        std::string mailname;
        std::vector<std::string> arguments;
    } cases[] = {
        {"info", {"--add-mailname", "--domain-name=example.com", "--mailname=info"}},
        {"sales", {"--add-mailname", "--domain-name=example.com", "--mailname=sales"}},
        {"info", {"--add-mailbox", "--domain-name=example.com", "--mailname=info"}},
        {"info", {"--add-redirect", "--domain-name=example.com", "--mailname=info", "--redirect-email=jo@other.example"}},
    };
    for (const auto& c : cases) {
        const std::string home = kMailRoot + "/example.com/" + c.mailname;
        const std::string qmail = home + "/.qmail";
        const pid_t planter = ::fork();
        if (planter == 0) {
            if (::setgid(popuser->pw_gid) != 0 || ::setuid(popuser->pw_uid) != 0)
                ::_exit(3);
            ::mkdir(home.c_str(), 0700);
            ::unlink(qmail.c_str());
            ::_exit(::link(lock.c_str(), qmail.c_str()) == 0 ? 0 : 4);
        }
        int planted = -1;
        ASSERT_EQ(planter, ::waitpid(planter, &planted, 0));
        ASSERT_EQ(0, planted) << c.arguments[0] << " " << c.mailname;
        const ProgramRun run = mxadm(c.arguments, {"Secret-1"});
        if (c.arguments[0] == "--add-mailname") {
            EXPECT_EQ(expected(0), transcript(run)) << c.mailname;
            EXPECT_EQ(kNoDelivery, postmap_test::readFile(qmail)) << c.mailname;
        }
        struct stat status;
        ASSERT_EQ(0, ::lstat(lock.c_str(), &status));
        EXPECT_EQ("lock data\n", postmap_test::readFile(lock)) << transcript(run);
        EXPECT_EQ(postfix->pw_uid, status.st_uid) << transcript(run);
        EXPECT_EQ(popuser->pw_gid, status.st_gid) << transcript(run);
        EXPECT_EQ(0460u, status.st_mode & 07777) << transcript(run);
    }
}

// What the library reads for info under each domain: "1 " and, when there
// is a row, "address|password|flags" and a newline.
std::string readEverywhere(const std::vector<std::string>& domains) {
    std::string read;
    for (const std::string& domain : domains)
        read += storedPassword("info@" + domain);
    return read;
}

std::string readAs(const std::vector<std::string>& domains, const std::string& passwordAndFlags) {
    std::string read;
    for (const std::string& domain : domains)
        read += "1 " + (passwordAndFlags.empty() ? "" : "info@" + domain + "|" + passwordAndFlags + "\n");
    return read;
}

TEST_F(MailnameCommands, AddMailboxDeliversIntoTheMaildirAndStoresThePasswordUnderEveryDomain) {
    const std::string enciphered = "<enciphered>|NULL|0|0";
    const std::vector<std::string> databaseDomains = {"alias-one.example", "alias-two.example", "example.com"};
    const std::string databaseDomainRows = "alias-one.example|0\nalias-two.example|0\nexample.com|0\n";
    const struct {
        Passwords passwords;
        std::vector<std::string> flags;
        std::string input;
        std::string users;
        std::vector<std::string> domains;  // asked for info's password
        std::string read;
        std::string domainRows;
    } cases[] = {
        {{"Secret-1"}, {}, "", rowsEverywhere("info", enciphered), databaseDomains,
         readAs(databaseDomains, "Secret-1|0"), databaseDomainRows},
        // A plain password wins over a crypted one; -D does not touch
        // domain rows that are there.
        {{"Secret-2", "$1$abcdefgh$ignored"}, {"-D"}, "", rowsEverywhere("info", enciphered), databaseDomains,
         readAs(databaseDomains, "Secret-2|0"), databaseDomainRows},
        // An empty plain password gives way to the crypted one.
        {{"", "$1$abcdefgh$XYZ"}, {}, "", rowsEverywhere("info", "NULL|$1$abcdefgh$XYZ|0|0"), databaseDomains,
         readAs(databaseDomains, "$1$abcdefgh$XYZ|1"), databaseDomainRows},
        // No password: the rows go.
        {{}, {}, "", "", databaseDomains, readAs(databaseDomains, ""), databaseDomainRows},
        {{"", ""}, {}, "", "", databaseDomains, readAs(databaseDomains, ""), databaseDomainRows},
        // The aliases of the stdin lines; the domain rows made now are
        // disabled under -D, which the reader reports with flag 4.
        {{"Secret-3"}, {"--use-stdin-instead-db", "--mail-domain-disabled"}, kStdinData,
         "info@example.com|" + enciphered + "\ninfo@one.example|<enciphered>|NULL|0|1\n"
         "info@two.example|<enciphered>|NULL|0|1\n",
         {"example.com", "one.example", "two.example"},
         "1 info@example.com|Secret-3|0\n1 info@one.example|Secret-3|4\n1 info@two.example|Secret-3|4\n",
         databaseDomainRows + "one.example|1\ntwo.example|1\n"},
    };
    ASSERT_NO_FATAL_FAILURE(addInfo());
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--add-mailbox", "--domain-name=example.com", "--mailname=info"};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        EXPECT_EQ(expected(0), transcript(mxadm(arguments, c.passwords, c.input)));
        EXPECT_EQ("example.com 0750 popuser:popuser\n" + newMailnameTree("info", kDelivery), mailTree());
        EXPECT_EQ(c.users, authdb_test::users(kPasswdDb));
        EXPECT_EQ(c.read, readEverywhere(c.domains));
        EXPECT_EQ(c.domainRows, authdb_test::domains(kPasswdDb));
    }
}

// "--set-password" of info (stored for info, contact and hello under the
// domain and its two aliases) killed at each of its writes to a database
// file in turn, as a writer killed in its commit. The library's reader
// still answers with the rows of before, or with all of the new ones, never
// with a part of them, also for the user the command did not touch; the
// same command again stores the new password everywhere.
TEST_F(MailnameCommands, ASetPasswordKilledAtAnyWriteLeavesTheLastCommittedRowsReadable) {
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({}));
    ASSERT_EQ(0, auth_db_set_user_password("sales", "example.com", "Sales-1", 0));
    const std::vector<std::string> arguments = {"--set-password", "--domain-name=example.com", "--mailname=info"};
    const auto everyRow = [](const std::string& password) {
        std::string calls = "1 ";
        for (const char* domain : {"alias-one.example", "alias-two.example", "example.com"})
            for (const char* name : {"contact", "hello", "info", "sales"})
                if (std::string(name) != "sales" || std::string(domain) == "example.com")
                    calls += std::string(name) + "@" + domain + "|" +
                             (std::string(name) == "sales" ? "Sales-1" : password) + "|0\n";
        return calls;
    };
    std::string stored = "Secret-0";
    ASSERT_EQ(expected(0), transcript(mxadm(arguments, {stored.c_str()})));
    ASSERT_EQ(everyRow(stored), authdb_test::everyUser());

    unsigned kills = 0;
    bool completed = false;
    for (unsigned point = 1; !completed && point <= 200; ++point) {
        SCOPED_TRACE("killed at write " + std::to_string(point));
        const std::string next = "Secret-" + std::to_string(point);
        setenv(authdb_test::kKillAtWrite, std::to_string(point).c_str(), 1);
        const ProgramRun killed = mxadm(arguments, {next.c_str()});
        unsetenv(authdb_test::kKillAtWrite);
        completed = killed.status == 0;
        if (!completed) {
            ++kills;
            EXPECT_EQ(-1, killed.status) << transcript(killed);
            const std::string read = authdb_test::everyUser();
            EXPECT_TRUE(read == everyRow(stored) || read == everyRow(next)) << read;
        }
        EXPECT_EQ(expected(0), transcript(mxadm(arguments, {next.c_str()})));
        EXPECT_EQ(everyRow(next), authdb_test::everyUser());
        stored = next;
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(kills, 0u);
}

TEST_F(MailnameCommands, SetPasswordReachesTheMailAliasesAndRemoveMailboxTakesItAllBack) {
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({}));
    EXPECT_EQ(expected(0), transcript(mxadm({"--set-password", "--domain-name=example.com", "--mailname=info"},
                                            {nullptr, "$1$abcdefgh$XYZ"})));
    const std::string crypted = "NULL|$1$abcdefgh$XYZ|0|0";
    std::string everywhere;
    for (const char* domain : {"alias-one.example", "alias-two.example", "example.com"})
        for (const char* name : {"contact", "hello", "info"})
            everywhere += std::string(name) + "@" + domain + "|" + crypted + "\n";
    EXPECT_EQ(everywhere, authdb_test::users(kPasswdDb));

    EXPECT_EQ(expected(0), transcript(mxadm({"--remove-mailbox", "--domain-name=example.com", "--mailname=info"})));
    EXPECT_EQ("example.com 0750 popuser:popuser\n" + newMailnameTree("info", kNoDelivery), mailTree());
    EXPECT_EQ("", authdb_test::users(kPasswdDb));
    EXPECT_EQ("info@example.com\texample.com/info/Maildir/\n", table("vmailbox"));
}

TEST_F(MailnameCommands, RenameMovesTablesTreePasswordsAndHandlersToTheNewName) {
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({"Secret-1"}));
    addHandler("info@example.com", "autoresponder");
    addHandler("sales@example.com", "autoresponder");
    const std::string arguments[] = {"--rename-mailname", "--domain-name=example.com", "--old-mailname=info",
                                     "--new-mailname=office"};
    // Any password in the environment keeps the stored one. The postmap
    // runs of the rename inherit neither variable, the unused crypted one
    // included.
    {
        const postmap_test::StandInPostmap postmap("env | grep '^OXA_' >> " + postmap_test::StandInPostmap::directory() +
                                                   "/environment\nexec " +
                                                   postmap_test::StandInPostmap::realPostmap() + " \"$@\"");
        fs::remove(postmap_test::StandInPostmap::directory() + "/environment");
        EXPECT_EQ(expected(0), transcript(mxadm({std::begin(arguments), std::end(arguments)}, {"other", "$1$x$y"})));
        EXPECT_NE("", postmap.log());
        EXPECT_EQ("", postmap_test::readFile(postmap_test::StandInPostmap::directory() + "/environment"));
    }
    EXPECT_EQ("example.com 0750 popuser:popuser\n" + newMailnameTree("office", kDelivery), mailTree());
    // Every address moves, under the domain aliases too, so that the
    // logins there and the addresses agree.
    EXPECT_EQ("office@alias-one.example\toffice@example.com\noffice@alias-two.example\toffice@example.com\n"
              "office@example.com\toffice@example.com\n",
              table("virtual"));
    EXPECT_EQ("office@example.com\texample.com/office/Maildir/\n", table("vmailbox"));
    EXPECT_EQ(rowsEverywhere("office", "<enciphered>|NULL|0|0"), authdb_test::users(kPasswdDb));
    EXPECT_EQ("1 office@alias-one.example|Secret-1|0\n", storedPassword("office@alias-one.example"));
    EXPECT_EQ("office@example.com|autoresponder\nsales@example.com|autoresponder\n", handlers());

    // Without a password the old name's rows go and the new name gets none.
    ASSERT_EQ(0, auth_db_add_user("office", "example.com", "$1$a", AUTH_USER_CRYPTED));
    EXPECT_EQ(expected(0), transcript(mxadm({"--rename-mailname", "--domain-name=example.com",
                                             "--old-mailname=office", "--new-mailname=info"})));
    EXPECT_EQ("example.com 0750 popuser:popuser\n" + newMailnameTree("info", kDelivery), mailTree());
    EXPECT_EQ("", authdb_test::users(kPasswdDb));
    EXPECT_EQ("info@example.com|autoresponder\nsales@example.com|autoresponder\n", handlers());
}

// A rename killed after any of its steps (HALVO_KILL_AFTER_STEP) is finished
// by the same command run again: the state is that of a rename that ran
// through, and mail, SMTP logins and handlers find the new name.
TEST_F(MailnameCommands, AKilledRenameIsFinishedByRunningItAgain) {
    const std::vector<std::string> arguments = {"--rename-mailname", "--domain-name=example.com",
                                                "--old-mailname=info", "--new-mailname=office"};
    const auto prepare = [this] {
        SetUp();
        addInfoMailbox({"Secret-1"});
        addHandler("info@example.com", "autoresponder");
    };
    prepare();
    ASSERT_EQ(expected(0), transcript(mxadm(arguments, {"Secret-1"})));
    const std::string renamed = wholeState();
    const char* const steps[] = {"vmailbox", "virtual", "the mail directory", "passwd.db", "the handler copies"};
    for (size_t step = 1; step <= std::size(steps); ++step) {
        SCOPED_TRACE(steps[step - 1]);
        prepare();
        setenv("HALVO_KILL_AFTER_STEP", std::to_string(step).c_str(), 1);
        const ProgramRun killed = mxadm(arguments, {"Secret-1"});
        unsetenv("HALVO_KILL_AFTER_STEP");
        EXPECT_EQ(expected(-1), transcript(killed));
        EXPECT_EQ(expected(0), transcript(mxadm(arguments, {"Secret-1"})));
        EXPECT_EQ(renamed, wholeState());
        EXPECT_EQ("office@example.com\n", postmap_test::query(postmap_test::kVirtual, "office@example.com"));
        EXPECT_EQ("example.com/office/Maildir/\n", postmap_test::query(postmap_test::kVmailbox, "office@example.com"));
        EXPECT_EQ("1 office@alias-one.example|Secret-1|0\n", storedPassword("office@alias-one.example"));
    }
}

// A rename onto a mailname that exists is refused before anything
// changes: both mailboxes keep their records, trees, passwords and
// handlers, and mail to either address still finds its mailbox.
TEST_F(MailnameCommands, ARenameOntoAnExistingMailnameKeepsBothMailboxes) {
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({"Secret-1"}));
    ASSERT_EQ(expected(0), transcript(mxadm({"--add-mailname", "--domain-name=example.com", "--mailname=sales"})));
    ASSERT_EQ(expected(0), transcript(mxadm({"--add-mailbox", "--domain-name=example.com", "--mailname=sales"},
                                            {"Secret-2"})));
    addHandler("info@example.com", "autoresponder");
    addHandler("sales@example.com", "spamfilter");
    const std::string virtualTable = table("virtual");
    const std::string vmailbox = table("vmailbox");
    const std::string tree = mailTree();
    const std::string users = authdb_test::users(kPasswdDb);
    const std::string handlerRows = handlers();
    for (const Passwords& passwords : {Passwords{}, Passwords{"Secret-3"}}) {
        EXPECT_EQ(fatal("Fatal error: halvo::HalvoUtilException(unable to rename mailname info@example.com to "
                        "sales: the vmailbox record sales@example.com already exists)"),
                  transcript(mxadm({"--rename-mailname", "--domain-name=example.com", "--old-mailname=info",
                                    "--new-mailname=sales"},
                                   passwords)));
        EXPECT_EQ(virtualTable, table("virtual"));
        EXPECT_EQ(vmailbox, table("vmailbox"));
        EXPECT_EQ(tree, mailTree());
        EXPECT_EQ(users, authdb_test::users(kPasswdDb));
        EXPECT_EQ(handlerRows, handlers());
    }
    // What the SMTP server looks up for RCPT TO: the address and its mailbox.
    for (const std::string name : {"info", "sales"}) {
        const std::string address = name + "@example.com";
        EXPECT_EQ(address + "\n", postmap_test::query(postmap_test::kVirtual, address));
        EXPECT_EQ("example.com/" + name + "/Maildir/\n", postmap_test::query(postmap_test::kVmailbox, address));
    }
    EXPECT_EQ("1 sales@example.com|Secret-2|0\n", storedPassword("sales@example.com"));
    EXPECT_EQ("1 info@example.com|Secret-1|0\n", storedPassword("info@example.com"));
}

TEST_F(MailnameCommands, RemoveMailnameTakesTheRecordsTreePasswordsAndHandlers) {
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({"Secret-1"}));
    ASSERT_EQ(expected(0), transcript(mxadm({"--set-password", "--domain-name=example.com", "--mailname=info"},
                                            {"Secret-1"})));
    ASSERT_EQ(0, auth_db_add_user("sales", "example.com", "$1$s", AUTH_USER_CRYPTED));
    addHandler("info@example.com", "autoresponder");
    addHandler("sales@example.com", "autoresponder");

    EXPECT_EQ(expected(0), transcript(mxadm({"--remove-mailname", "--domain-name=example.com", "--mailname=info"})));
    EXPECT_EQ("example.com 0750 popuser:popuser\n", mailTree());
    EXPECT_EQ("", table("virtual"));
    EXPECT_EQ("", table("vmailbox"));
    EXPECT_EQ("sales@example.com|NULL|$1$s|0|0\n", authdb_test::users(kPasswdDb));
    EXPECT_EQ("sales@example.com|autoresponder\n", handlers());
}

// postmap, passwd.db, handlers.db and the mail tree all hold names in lower
// case, so a command given names with capitals must do exactly what it does
// given the folded names: the same transcript, and the same tables, rows,
// handlers and mail tree afterwards. Each pair runs on the same fresh server:
// example.com made by "--add-domain", the mailboxes info (a message of 5
// bytes) and sales, each with a handler.
TEST_F(MailnameCommands, NamesInCapitalsActOnTheirFoldedForm) {
    const struct {
        const char* label;
        std::vector<std::string> folded;
        std::vector<std::string> capitals;
    } cases[] = {
        {"rename",
         {"--rename-mailname", "--domain-name=example.com", "--old-mailname=info", "--new-mailname=boss"},
         {"--rename-mailname", "--domain-name=Example.COM", "--old-mailname=Info", "--new-mailname=Boss"}},
        {"remove domain", {"--remove-domain", "--domain-name=example.com"},
         {"--remove-domain", "--domain-name=Example.COM"}},
        {"mailbox size", {"--get-mailbox-size", "--domain-name=example.com", "--mailname=info"},
         {"--get-mailbox-size", "--domain-name=example.com", "--mailname=Info"}},
        {"remove mailname", {"--remove-mailname", "--domain-name=example.com", "--mailname=sales"},
         {"--remove-mailname", "--domain-name=example.com", "--mailname=Sales"}},
    };
    const auto prepare = [this] {
        SetUp();
        const std::vector<std::pair<std::string, std::string>> none;
        for (const char* name : {"virtual_domains", "virtual", "vmailbox"})
            halvo::mail::postfix::rewriteTable(std::string("hash:/var/spool/postfix/halvo/") + name, none.begin(),
                                               none.end());
        EXPECT_EQ(expected(0), transcript(mxadm({"--add-domain", "--domain-name=example.com"})));
        addInfoMailbox({"Secret-1"});
        EXPECT_EQ(expected(0), transcript(mxadm({"--add-mailname", "--domain-name=example.com", "--mailname=sales"})));
        EXPECT_EQ(expected(0), transcript(mxadm({"--add-mailbox", "--domain-name=example.com", "--mailname=sales"},
                                                {"Secret-2"})));
        postmap_test::writeFile(kInfoDir + "/Maildir/new/1.host,S=5", "hello");
        addHandler("info@example.com", "autoresponder");
        addHandler("sales@example.com", "autoresponder");
    };
    const auto outcome = [&](const std::vector<std::string>& arguments) {
        prepare();
        const std::string run = transcript(mxadm(arguments));
        return run + wholeState();
    };
    for (const auto& c : cases) {
        const std::string folded = outcome(c.folded);
        EXPECT_EQ(0u, folded.find(expected(0).substr(0, 9))) << c.label << ": " << folded;
        EXPECT_EQ(folded, outcome(c.capitals)) << c.label;
    }

    // A new name that is the old one in other capitals is the same mailname:
    // nothing to rename, and nothing lost on the way (the handlers and the
    // passwords of a rename without a password would go).
    for (const char* newName : {"--new-mailname=info", "--new-mailname=INFO"}) {
        prepare();
        const std::string before = wholeState();
        EXPECT_EQ(expected(0) + before, transcript(mxadm({"--rename-mailname", "--domain-name=example.com",
                                                          "--old-mailname=Info", newName})) +
                                            wholeState())
            << newName;
    }
}

TEST_F(MailnameCommands, QuotaAndSizeOfTheMailbox) {
    ASSERT_NO_FATAL_FAILURE(addInfo());
    const std::string maildirsize = kInfoDir + "/Maildir/maildirsize";
    const struct {
        std::vector<std::string> arguments;
        std::string run;
        long long quota;
    } cases[] = {
        {{"--set-mailbox-disk-quota", "--domain-name=example.com", "--mailname=info", "--disk-quota=7000"},
         expected(0), 7000},
        {{"--set-mailbox-disk-quota", "--domain-name=example.com", "--mailname=info", "--disk-quota=-5"},
         expected(0), 1048576},
        {{"--set-mailbox-disk-quota", "--domain-name=example.com", "--mailname=info"},
         expected(1,
                  "mandatory option \"--disk-quota\" is not specified\n" + golden("set-mailbox-disk-quota.txt"),
                  "mandatory option \"--disk-quota\" is not specified\n"),
         1048576},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run, transcript(mxadm(c.arguments)));
        EXPECT_EQ(emptyMaildirsize(c.quota), postmap_test::readFile(maildirsize));
    }

    // A message of 1024 bytes delivered by deliverquota, which counts it in
    // maildirsize, and an attachment of 300 bytes; the attachment store
    // counts with its directory entry.
    const std::string message = "Subject: size\n\n" + std::string(1024 - 15, 'x');
    ASSERT_EQ(1024u, message.size());
    const ProgramRun delivery =
        halvo::testing::runProgram("/usr/sbin/deliverquota", {kInfoDir + "/Maildir"}, message);
    ASSERT_EQ(expected(0), transcript(delivery));
    postmap_test::writeFile(kInfoDir + "/@attachments/file.pdf", std::string(300, 'y'));
    struct stat store;
    ASSERT_EQ(0, lstat((kInfoDir + "/@attachments").c_str(), &store));
    EXPECT_EQ(expected(0, std::to_string(1024 + 300 + store.st_size)),
              transcript(mxadm({"--get-mailbox-size", "--domain-name=example.com", "--mailname=info"})));
}

// The failures: what was done before stays done, as the exit status tells.
TEST_F(MailnameCommands, FailuresEndWithTheirStatusAndKeepTheEarlierSteps) {
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({"Secret-1"}));
    addHandler("info@example.com", "autoresponder");
    const std::string tree = "example.com 0750 popuser:popuser\n" + newMailnameTree("info", kDelivery);
    {
        // The domain aliases cannot be looked up: the .qmail file and the
        // row under the domain are written, exit status 1.
        paneldb_test::SocketAway away;
        const std::string connect = "Unable to connect to Halvo Database: Can't connect to local server through "
                                    "socket '/run/mysqld/mysqld.sock' (2)\n";
        EXPECT_EQ(expected(1, connect,
                           connect +
                           "mxadm: Unable to get domain aliases from database for: example.com\n"
                           "mxadm: Unable to get domain aliases for domain example.com\n"),
                  transcript(mxadm({"--add-mailbox", "--domain-name=example.com", "--mailname=info"},
                                   {nullptr, "$1$abcdefgh$XYZ"})));
        EXPECT_EQ("info@alias-one.example|<enciphered>|NULL|0|0\ninfo@alias-two.example|<enciphered>|NULL|0|0\n"
                  "info@example.com|NULL|$1$abcdefgh$XYZ|0|0\n",
                  authdb_test::users(kPasswdDb));
        EXPECT_EQ(tree, mailTree());
    }

    // handlers.db cannot be changed: the mailname is gone all the same, and
    // the -1 is passed on as 255.
    ASSERT_EQ(expected(0), transcript(mxadm({"--add-mailbox", "--domain-name=example.com", "--mailname=info"},
                                            {"Secret-1"})));
    fs::rename(kHandlersDb, kHandlersDb + ".away");
    EXPECT_EQ(expected(255, "",
                       "mxadm: Unable to open database /var/lib/halvo/mail/handlers/handlers.db: unable to open "
                       "database file\n"),
              transcript(mxadm({"--remove-mailname", "--domain-name=example.com", "--mailname=info"})));
    EXPECT_EQ("example.com 0750 popuser:popuser\n", mailTree());
    EXPECT_EQ("", table("vmailbox"));
    EXPECT_EQ("", authdb_test::users(kPasswdDb));
    fs::rename(kHandlersDb + ".away", kHandlersDb);
}

TEST_F(MailnameCommands, APasswordDatabaseThatFailsStopsTheCommandWhereThePartSays) {
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({"Secret-1"}));
    const std::string vmailbox = "info@example.com\texample.com/info/Maildir/\n";
    const std::string unreadable =
        "mxadm: Unable to prepare SQL statement for query 'SELECT id FROM domains WHERE name=LOWER(?)': file is "
        "not a database\n";
    // A passwd.db that is no database: the removals stop before anything
    // else is changed (exit status 1); the rename, which cannot tell whether
    // the new name is in use there, changes nothing.
    fs::rename(kPasswdDb, kPasswdDb + ".away");
    postmap_test::writeFile(kPasswdDb, std::string(4096, 'z'));
    const std::string removal = unreadable + "mxadm: Unable to get mail domain id for: example.com\n"
                                             "mxadm: Unable to remove mailname info@example.com\n";
    const std::string cannotRead = "Fatal error: std::runtime_error(unable to read passwd.db for office@example.com)\n";
    const std::string unreadableForRename = expected(
        1, cannotRead,
        "mxadm: Unable to prepare SQL statement for query 'SELECT 1 FROM users AS u, domains AS d WHERE u.dom_id = "
        "d.id AND u.name=LOWER(?) AND d.name=LOWER(?)': file is not a database\n" + cannotRead);
    const struct {
        std::vector<std::string> arguments;
        Passwords passwords;
        std::string run, name, qmail, vmailbox;
    } cases[] = {
        {{"--remove-mailname", "--domain-name=example.com", "--mailname=info"}, {}, expected(1, "", removal),
         "info", kDelivery, vmailbox},
        {{"--remove-mailbox", "--domain-name=example.com", "--mailname=info"}, {}, expected(1, "", removal),
         "info", kNoDelivery, vmailbox},
        {{"--rename-mailname", "--domain-name=example.com", "--old-mailname=info", "--new-mailname=office"}, {},
         unreadableForRename, "info", kNoDelivery, vmailbox},
        {{"--rename-mailname", "--domain-name=example.com", "--old-mailname=info", "--new-mailname=office"},
         {"Secret-1"}, unreadableForRename, "info", kNoDelivery, vmailbox},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run, transcript(mxadm(c.arguments, c.passwords)));
        EXPECT_EQ("example.com 0750 popuser:popuser\n" + newMailnameTree(c.name, c.qmail), mailTree());
        EXPECT_EQ(c.vmailbox, table("vmailbox"));
    }

    // A passwd.db without the domain's row: with a password the rename of
    // the rows fails after the tables and the tree: -1 passed on, 255.
    fs::rename(kPasswdDb + ".away", kPasswdDb);
    ASSERT_EQ("", authdb_test::exec(kPasswdDb, "DELETE FROM users; DELETE FROM domains"));
    EXPECT_EQ(expected(255, "",
                       "mxadm: No such domain 'example.com' in the mail authentication DB\n"
                       "mxadm: Unable to rename mailname info@example.com to office\n"),
              transcript(mxadm({"--rename-mailname", "--domain-name=example.com", "--old-mailname=info",
                                "--new-mailname=office"},
                               {"Secret-1"})));
    EXPECT_EQ("example.com 0750 popuser:popuser\n" + newMailnameTree("office", kNoDelivery), mailTree());
    EXPECT_EQ("office@example.com\texample.com/office/Maildir/\n", table("vmailbox"));
}

TEST_F(MailnameCommands, BadNamesEndTheRunBeforeAnyChange) {
    ASSERT_NO_FATAL_FAILURE(addInfoMailbox({"Secret-1"}));
    const std::string tree = mailTree();
    const std::string users = authdb_test::users(kPasswdDb);
    const std::string virtualTable = table("virtual");
    const struct {
        std::vector<std::string> arguments;
        std::string run;
    } cases[] = {
        {{"--add-mailname", "--domain-name=example.com", "--mailname=../info"},
         fatal("Fatal error: std::runtime_error(../info - local part of mailname has incorrect format.)")},
        {{"--add-mailbox", "--domain-name=example.com", "--mailname=in fo"},
         fatal("Fatal error: std::runtime_error(in fo - local part of mailname has incorrect format.)")},
        {{"--remove-mailname", "--domain-name=example.com", "--mailname=info\nx"},
         fatal("Fatal error: std::runtime_error(info\nx - local part of mailname has incorrect format.)")},
        {{"--rename-mailname", "--domain-name=example.com", "--old-mailname=info", "--new-mailname=a/b"},
         fatal("Fatal error: std::runtime_error(a/b - local part of mailname has incorrect format.)")},
        {{"--remove-mailbox", "--domain-name=exa_mple.com", "--mailname=info"},
         fatal("Fatal error: std::runtime_error(exa_mple.com - domain has incorrect format.)")},
        {{"--set-password", "--domain-name=-example.com", "--mailname=info"},
         fatal("Fatal error: std::runtime_error(-example.com - domain has incorrect format.)")},
        {{"--set-mailbox-disk-quota", "--domain-name=../example.com", "--mailname=info", "--disk-quota=1"},
         fatal("Fatal error: halvo::idn::IdnaError(Invalid length)")},
        {{"--get-mailbox-size", "--domain-name=example.com", "--mailname=.info"},
         fatal("Fatal error: std::runtime_error(.info - local part of mailname has incorrect format.)")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run, transcript(mxadm(c.arguments, {"Secret-2"})));
        EXPECT_EQ(tree, mailTree());
        EXPECT_EQ(users, authdb_test::users(kPasswdDb));
        EXPECT_EQ(virtualTable, table("virtual"));
    }
    // A name in Unicode reaches the library in its ASCII form.
    EXPECT_EQ(expected(0), transcript(mxadm({"--add-mailname", "--domain-name=bücher.example", "--mailname=info"})));
    EXPECT_EQ("info@example.com\texample.com/info/Maildir/\n"
              "info@xn--bcher-kva.example\txn--bcher-kva.example/info/Maildir/\n",
              table("vmailbox"));
}

}  // namespace
