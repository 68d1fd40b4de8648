// rostadm in the sandbox, against stand-ins of the list manager's tools
// (mailman-standin.sh, which logs each call's arguments, standard input and
// LISTPWD), the real awk edit of a fixture mm_cfg.py, the real postmap
// tables read back after each command, and the MariaDB fixture's statuses.

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/locked_file.h"
#include "tests/support/golden.h"
#include "tests/support/panel_db_support.h"
#include "tests/support/proc_locks.h"
#include "tools/maint/rostadm/tests/list_tables_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/WindowStandIn.h"

namespace {

namespace fs = std::filesystem;
using halvo::testing::golden;
using halvo::testing::goldenWith;
using listtables_test::expectedTables;
using listtables_test::tables;
using paneldb_test::sql;
using paneldb_test::sql_value;
using postmap_test::readFile;
using postmap_test::writeFile;

const std::string kRoot = "/usr/lib/mailman";
const std::string kLists = "/var/lib/mailman/lists";
const std::string kMmCfg = kRoot + "/Mailman/mm_cfg.py";
const char* const kTools[] = {"config_list",  "newlist",        "rmlist",       "change_pw",
                              "add_members", "remove_members", "list_members", "withlist"};
const std::string kMmCfgText =
    "from Defaults import *\n"
    "MAILMAN_SITE_LIST = 'mailman'\n"
    "DEFAULT_URL_HOST = 'lists.host.example'\n"
    "DEFAULT_EMAIL_HOST   = 'host.example'\n"
    "DEFAULT_URL_PATTERN = 'http://%s/mailman/'\n"
    "add_virtualhost('lists.example.com')\n"
    "add_virtualhost('lists.other.example')\n";

std::string state(const std::string& name)
{
    return std::string(getenv("HALVO_SANDBOX_STATE")) + "/" + name;
}

std::string transcript(const halvo::testing::ProgramRun& run)
{
    return "exit " + std::to_string(run.status) + "\nstdout:\n" + run.out + "stderr:\n" + run.err;
}

// A run whose messages went through the error routine: both streams alike.
std::string transcript(int status, const std::string& both, const std::string& outOnly = "",
                       const std::string& errOnly = "")
{
    return "exit " + std::to_string(status) + "\nstdout:\n" + outOnly + both + "stderr:\n" + errOnly + both;
}

std::string message(const std::string& text)
{
    return "rostadm: " + text;
}

std::string modeOf(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return "missing";
    char text[16];
    snprintf(text, sizeof text, "%05o", unsigned(info.st_mode & 07777));
    return text;
}

// The tool calls logged since the last call of this, and the log emptied.
std::string toolCalls()
{
    const std::string path = state("mailman-tools.log");
    const std::string text = fs::exists(path) ? readFile(path) : "";
    writeFile(path, "");
    return text;
}

class RostadmTest : public paneldb_test::PanelDbTest {
protected:
    void SetUp() override
    {
        paneldb_test::PanelDbTest::SetUp();
        listtables_test::resetTables();
        fs::remove_all(kRoot);
        fs::remove_all("/var/lib/mailman");
        fs::create_directories(kRoot + "/bin");
        fs::create_directories(kRoot + "/Mailman");
        fs::create_directories(kLists);
        for (const char* tool : kTools)
            fs::copy_file(HALVO_MAILMAN_STANDIN, kRoot + "/bin/" + tool);
        fs::copy_file(HALVO_MAILMAN_STANDIN, "/usr/sbin/chkconfig", fs::copy_options::overwrite_existing);
        writeFile(kRoot + "/bin/fix_url.py", "# fix_url\n");
        writeFile(kMmCfg, kMmCfgText);
        writeFile(kRoot + "/Mailman/Defaults.py", "def add_virtualhost(urlhost, emailhost=None):\n    pass\n");
        for (const char* tool : {"newlist", "chkconfig", "rmlist"})
            ::unlink((std::string("/tmp/standin-fail-") + tool).c_str());
        // A case that failed while newlist was held leaves no wait behind.
        ::unlink("/tmp/standin-wait-newlist");
        ::unlink(state("initd.log").c_str());
        ::unlink(state("services/mailman").c_str());
        toolCalls();
        setenv("LISTPWD", "s3cret-pw", 1);
    }

    // A run of rostadm; the list password shows in none of its output.
    static halvo::testing::ProgramRun rostadm(const std::vector<std::string>& words)
    {
        halvo::testing::ProgramRun run = halvo::testing::runProgram(HALVO_ROSTADM, words);
        EXPECT_EQ(std::string::npos, (run.out + run.err).find("s3cret-pw")) << ::testing::PrintToString(words);
        return run;
    }

    // A list made by the stand-in newlist, with its entries.
    void makeList(const std::string& name, const std::string& domain)
    {
        ASSERT_EQ(transcript(0, ""), transcript(rostadm({"create", name, domain, "owner@example.net", "quiet"})));
        toolCalls();
    }
};

// Wrong words and counts give the usage text and the usage error.
TEST_F(RostadmTest, WrongCommandLinesGiveTheUsageError)
{
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"unknown"},
        {"create", "team", "example.com", "owner@example.net"},
        {"create", "team", "example.com", "owner@example.net", "loud"},
        {"create", "team", "example.com", "owner@example.net", "quiet", "extra"},
        {"turn", "team", "example.com", "On"},
        {"domain", "example.com", "of"},
        {"remove", "team"},
        {"chpass"},
        {"add-member", "team", "example.com"},
        {"list-members"},
        {"checkpresence"},
    };
    const std::string before = tables();
    for (const auto& words : lines) {
        EXPECT_EQ(transcript(1, message("\nError: wrong command line arguments.\n"), golden("usage.txt")),
                  transcript(rostadm(words)))
            << ::testing::PrintToString(words);
        EXPECT_EQ("", toolCalls());
    }
    EXPECT_EQ(before, tables());
}

// create: config_list asked, the entries written, newlist run with mm_cfg.py
// naming the new host, then mm_cfg.py keeps the old configuration with the
// host's add_virtualhost line moved to its end.
TEST_F(RostadmTest, CreateWritesEntriesAndRunsNewlist)
{
    EXPECT_EQ(transcript(0, ""),
              transcript(rostadm({"create", "Team", "example.com", "owner@example.net", "notify"})));
    EXPECT_EQ("config_list [-c] [-o] [/dev/null] [team] stdin= LISTPWD=s3cret-pw\n"
              "newlist [team] [owner@example.net] [s3cret-pw] stdin=| LISTPWD=s3cret-pw\n",
              toolCalls());
    EXPECT_EQ(expectedTables({{"team", "example.com"}}, {"example.com"}), tables());
    EXPECT_EQ(golden("mm_cfg-during-newlist.txt"), readFile(state("mm_cfg.during-newlist")));
    // The fixture with its add_virtualhost line of example.com moved to the end.
    EXPECT_EQ(golden("mm_cfg-after-example-com.txt"), readFile(kMmCfg));
    EXPECT_FALSE(fs::exists(kMmCfg + ".new"));
    EXPECT_FALSE(fs::exists(kMmCfg + ".tmp-backup"));
    EXPECT_EQ("02775", modeOf(kLists + "/team"));

    // "quiet" adds -q; a second list of the domain adds its own records.
    EXPECT_EQ(transcript(0, ""),
              transcript(rostadm({"create", "news", "example.com", "owner@example.net", "quiet"})));
    EXPECT_EQ("config_list [-c] [-o] [/dev/null] [news] stdin= LISTPWD=s3cret-pw\n"
              "newlist [-q] [news] [owner@example.net] [s3cret-pw] stdin=| LISTPWD=s3cret-pw\n",
              toolCalls());
    EXPECT_EQ(expectedTables({{"team", "example.com"}, {"news", "example.com"}}, {"example.com"}), tables());
}

// Refused creations: the message of the check and the create failure; the
// tables, the lists and mm_cfg.py stay as they were. The password shows in
// no message.
TEST_F(RostadmTest, RefusedCreationsTouchNothing)
{
    makeList("team", "example.com");
    const std::string before = tables();
    const std::string config = readFile(kMmCfg);
    const std::string failure = message("Error: cannot create new list: is Mailman configured properly?.\n");
    struct Case {
        std::vector<std::string> words;
        bool withPassword;
        std::string expected;
        std::string calls;
    } const cases[] = {
        {{"create", "team-owner", "example.com", "o@example.net", "quiet"}, true,
         transcript(1, message("Invalid/prohibited list name 'team-owner'\n") + failure), ""},
        {{"create", "x-UNSUBSCRIBE", "example.com", "o@example.net", "quiet"}, true,
         transcript(1, message("Invalid/prohibited list name 'x-unsubscribe'\n") + failure), ""},
        {{"create", "TEAM", "example.com", "o@example.net", "quiet"}, true,
         transcript(1, message("List 'team' already exists\n") + failure),
         "config_list [-c] [-o] [/dev/null] [team] stdin= LISTPWD=s3cret-pw\n"},
        {{"create", "new", "a;b.example", "o@example.net", "quiet"}, true,
         transcript(1, message("Invalid domain name 'a;b.example'\n") + failure), ""},
        {{"create", "new", "example.com", "o@example.net", "quiet"}, false,
         transcript(1, message("Error: no password specified for mail list.\n")), ""},
        {{"create", "../x", "example.com", "o@example.net", "quiet"}, true,
         transcript(1, message("Invalid/prohibited list name '../x'\n")), ""},
        {{"create", "two words", "example.com", "o@example.net", "quiet"}, true,
         transcript(1, message("Invalid/prohibited list name 'two words'\n")), ""},
    };
    for (const Case& c : cases) {
        if (!c.withPassword)
            unsetenv("LISTPWD");
        const halvo::testing::ProgramRun run = rostadm(c.words);
        setenv("LISTPWD", "s3cret-pw", 1);
        EXPECT_EQ(c.expected, transcript(run)) << c.words[1];
        EXPECT_EQ(c.calls, toolCalls()) << c.words[1];
        EXPECT_EQ(before, tables()) << c.words[1];
        EXPECT_EQ(config, readFile(kMmCfg)) << c.words[1];
    }
    EXPECT_EQ(std::vector<std::string>({"team"}),
              [] {
                  std::vector<std::string> names;
                  for (const auto& entry : fs::directory_iterator(kLists))
                      names.push_back(entry.path().filename());
                  return names;
              }());
}

// mm_cfg.py is changed under its lock: while another holder has it, create
// waits (blocked in the lock, before any edit of mm_cfg.py and before
// newlist), and goes on once it is released.
TEST_F(RostadmTest, CreateWaitsForTheLockOfMmCfg)
{
    locked_file* held = lock_file(kMmCfg.c_str(), 1);
    ASSERT_TRUE(lock_held(held));
    struct stat lockFile;
    ASSERT_EQ(0, fstat(held->fd, &lockFile));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl(HALVO_ROSTADM, HALVO_ROSTADM, "create", "team", "example.com", "o@example.net", "quiet",
              (char*)nullptr);
        _exit(127);
    }
    // Wait until a process waits for the flock of mm_cfg.py's lock file (the
    // child, the only other one that takes it), or the child ends.
    const ino_t inode = lockFile.st_ino;
    int status = 0;
    const bool ended =
        halvo::testing::endsOrWaits(pid, [inode] { return halvo::testing::someoneWaitsForLock(inode); }, &status);
    EXPECT_FALSE(ended) << "rostadm ended without waiting for the lock";
    EXPECT_EQ(kMmCfgText, readFile(kMmCfg));
    EXPECT_EQ("config_list [-c] [-o] [/dev/null] [team] stdin= LISTPWD=s3cret-pw\n", toolCalls());
    close_locked_file(held);
    if (!ended) {
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ("newlist [-q] [team] [o@example.net] [s3cret-pw] stdin=| LISTPWD=s3cret-pw\n", toolCalls());
    EXPECT_EQ(expectedTables({{"team", "example.com"}}, {"example.com"}), tables());
}

// A failing newlist: the entries added before it are removed again (the
// mailman-loop records stay) and mm_cfg.py is put back.
TEST_F(RostadmTest, AFailedNewlistRemovesTheEntries)
{
    writeFile("/tmp/standin-fail-newlist", "");
    EXPECT_EQ(transcript(1, message("Error: cannot create new list: is Mailman configured properly?.\n"), "",
                         "newlist: failed as asked\n"),
              transcript(rostadm({"create", "team", "example.com", "o@example.net", "quiet"})));
    EXPECT_EQ(expectedTables({}, {"example.com"}), tables());
    EXPECT_EQ(golden("mm_cfg-after-example-com.txt"), readFile(kMmCfg));
    EXPECT_FALSE(fs::exists(kLists + "/team"));
}

// The site list "mailman" of domain "-": no entries; chkconfig and the
// service start follow. A failing chkconfig fails the command, and the list
// stays.
TEST_F(RostadmTest, TheSiteListEnablesTheService)
{
    // The host's fully qualified name, from the sandbox's own /etc/hosts.
    char host[256] = {};
    ASSERT_EQ(0, gethostname(host, sizeof host - 1));
    writeFile("/etc/hosts", readFile("/etc/hosts") + "127.0.1.1 " + host + ".sandbox.example " + host + "\n");
    const std::string fqdn = std::string(host) + ".sandbox.example";
    const std::string before = tables();
    EXPECT_EQ(transcript(0, ""), transcript(rostadm({"create", "mailman", "-", "o@example.net", "quiet"})));
    EXPECT_EQ("config_list [-c] [-o] [/dev/null] [mailman] stdin= LISTPWD=s3cret-pw\n"
              "newlist [-q] [mailman] [o@example.net] [s3cret-pw] stdin=| LISTPWD=s3cret-pw\n"
              "chkconfig [mailman] [on] stdin= LISTPWD=s3cret-pw\n",
              toolCalls());
    EXPECT_EQ("mailman start\n", readFile(state("initd.log")));
    EXPECT_EQ(goldenWith("mm_cfg-during-newlist-site.txt", {{"FQDN", fqdn}}),
              readFile(state("mm_cfg.during-newlist")));
    EXPECT_EQ(kMmCfgText + "add_virtualhost('lists." + fqdn + "')\n", readFile(kMmCfg));
    EXPECT_EQ(before, tables());

    writeFile("/tmp/standin-fail-chkconfig", "");
    fs::remove_all(kLists + "/mailman");
    EXPECT_EQ(transcript(1,
                         message("rostadm: cannot schedule mailman to start at boot\n\n") +
                             message("Error: cannot create new list: is Mailman configured properly?.\n"),
                         "", "chkconfig: failed as asked\n"),
              transcript(rostadm({"create", "mailman", "-", "o@example.net", "quiet"})));
    EXPECT_TRUE(fs::is_directory(kLists + "/mailman"));
    EXPECT_EQ(before, tables());
}

// turn, remove and checkpresence on one list, the directory mode and the
// records read back after each.
TEST_F(RostadmTest, TurnRemoveAndCheckpresence)
{
    makeList("team", "example.com");
    const std::string on = expectedTables({{"team", "example.com"}}, {"example.com"});
    const std::string off = expectedTables({}, {"example.com"});
    struct Step {
        std::vector<std::string> words;
        std::string expected;
        std::string mode;
        std::string tables;
        std::string calls;
    } const steps[] = {
        {{"checkpresence", "TEAM"}, transcript(0, "", "0\n"), "02775", on, ""},
        {{"turn", "TEAM", "example.com", "off"}, transcript(0, ""), "02000", off, ""},
        {{"turn", "team", "example.com", "off"}, transcript(0, ""), "02000", off, ""},
        {{"turn", "team", "example.com", "on"}, transcript(0, ""), "02775", on, ""},
        {{"turn", "nolist", "example.com", "on"},
         transcript(1, message("Error: cannot turn list nolist: is mail server configured properly?.\n")), "02775",
         on, ""},
        {{"remove", "Team", "example.com"}, transcript(0, ""), "missing", off,
         "rmlist [-a] [team] stdin=closed LISTPWD=s3cret-pw\n"},
        {{"remove", "team", "example.com"},
         transcript(1, message("Error: cannot remove list team: is Mailman configured properly?.\n"), "",
                    "No such list: team\n"),
         "missing", off,
         "rmlist [-a] [team] stdin=closed LISTPWD=s3cret-pw\n"},
        {{"checkpresence", "team"}, transcript(0, "", "1\n"), "missing", off, ""},
    };
    for (const Step& step : steps) {
        const std::string what = ::testing::PrintToString(step.words);
        EXPECT_EQ(step.expected, transcript(rostadm(step.words))) << what;
        EXPECT_EQ(step.mode, modeOf(kLists + "/team")) << what;
        EXPECT_EQ(step.tables, tables()) << what;
        EXPECT_EQ(step.calls, toolCalls()) << what;
    }
}

// A list directory replaced by a link: turn refuses it and leaves the
// link's target and the records alone.
TEST_F(RostadmTest, TurnFollowsNoLink)
{
    makeList("team", "example.com");
    fs::create_directories("/var/lib/mailman/elsewhere");
    fs::permissions("/var/lib/mailman/elsewhere", fs::perms(0750));
    fs::remove_all(kLists + "/team");
    fs::create_directory_symlink("/var/lib/mailman/elsewhere", kLists + "/team");
    const std::string before = tables();
    for (const char* word : {"on", "off"}) {
        EXPECT_EQ(transcript(1, message("Error: cannot turn list team: is mail server configured properly?.\n")),
                  transcript(rostadm({"turn", "team", "example.com", word})))
            << word;
        EXPECT_EQ("00750", modeOf("/var/lib/mailman/elsewhere")) << word;
        EXPECT_EQ(before, tables()) << word;
    }
}

// A list name with "/" or a dot name is refused before anything is touched:
// as a path below the lists directory it would reach outside it.
TEST_F(RostadmTest, UnsafeListNamesAreRefused)
{
    makeList("team", "example.com");
    fs::permissions("/var/lib/mailman", fs::perms(0755));
    const std::string before = tables();
    for (const std::string name : {".", "..", "../team", "team/..", "a/b"}) {
        const std::vector<std::vector<std::string>> lines = {
            {"turn", name, "example.com", "off"}, {"change", name, "example.com", "example.org"},
            {"checkpresence", name},              {"remove", name, "example.com"},
            {"chpass", name},                     {"add-member", name, "example.com", "m@example.net"},
            {"del-member", name, "example.com", "m@example.net"},
            {"list-members", name, "example.com"}};
        for (const auto& words : lines) {
            EXPECT_EQ(transcript(1, message("Invalid/prohibited list name '" + name + "'\n")),
                      transcript(rostadm(words)))
                << ::testing::PrintToString(words);
            EXPECT_EQ("", toolCalls());
        }
    }
    EXPECT_EQ("00755", modeOf("/var/lib/mailman"));
    EXPECT_EQ("02775", modeOf(kLists + "/team"));
    EXPECT_EQ(before, tables());
}

// A list name the tools would read as an option, and a line break in a name,
// a domain or an address (a member address is fed as one line), are refused
// before any tool runs: the lists, their members, the tables and mm_cfg.py
// stay as they were.
TEST_F(RostadmTest, WordsThatWouldReachAToolsOptionsOrLinesAreRefused)
{
    makeList("team", "example.com");
    ASSERT_EQ(transcript(0, ""), transcript(rostadm({"add-member", "team", "example.com", "victim@example.org"})));
    toolCalls();
    const std::string listName = "rostadm: Invalid/prohibited list name '";
    const std::string address = "rostadm: Invalid e-mail address '";
    const std::string domain = "rostadm: Invalid domain name '";
    struct Case {
        std::vector<std::string> words;
        std::string expected;
    } const cases[] = {
        {{"change", "-a", "example.com", "evil.example"}, transcript(1, listName + "-a'\n")},
        {{"del-member", "--fromall", "example.com", "victim@example.org"}, transcript(1, listName + "--fromall'\n")},
        {{"add-member", "team", "example.com", "new@example.org\nintruder@evil.example"},
         transcript(1, address + "new@example.org\nintruder@evil.example'\n")},
        {{"del-member", "team", "example.com", "nobody@example.org\nvictim@example.org"},
         transcript(1, address + "nobody@example.org\nvictim@example.org'\n")},
        {{"create", "x", "example.com", "admin@example.com\nx", "quiet"},
         transcript(1, address + "admin@example.com\nx'\n")},
        {{"remove", "team\nroot", "example.com"}, transcript(1, listName + "team\nroot'\n")},
        {{"turn", "-a", "example.com", "off"}, transcript(1, listName + "-a'\n")},
        {{"remove", "--all", "example.com"}, transcript(1, listName + "--all'\n")},
        {{"checkpresence", "-a"}, transcript(1, listName + "-a'\n")},
        {{"chpass", "-a"}, transcript(1, listName + "-a'\n")},
        {{"list-members", "--all", "example.com"}, transcript(1, listName + "--all'\n")},
        {{"add-member", "-a", "example.com", "new@example.org"}, transcript(1, listName + "-a'\n")},
        {{"create", "-q", "example.com", "o@example.net", "quiet"}, transcript(1, listName + "-q'\n")},
        {{"create", "x", "example.com", "-o@example.net", "quiet"}, transcript(1, address + "-o@example.net'\n")},
        {{"create", "x", "example.com", "o@example.net x@example.net", "quiet"},
         transcript(1, address + "o@example.net x@example.net'\n")},
        {{"add-member", "team", "example.com", "new@example.org intruder@evil.example"},
         transcript(1, address + "new@example.org intruder@evil.example'\n")},
        {{"create", "x", "example.com\nevil.example", "o@example.net", "quiet"},
         transcript(1, domain + "example.com\nevil.example'\n" +
                           message("Error: cannot create new list: is Mailman configured properly?.\n"))},
        {{"remove", "team", "example.com\nevil.example"},
         transcript(1, domain + "example.com\nevil.example'\n" +
                           message("Error: cannot remove list team: is Mailman configured properly?.\n"))},
        {{"change", "team", "example.com", "-a"},
         transcript(1, domain + "-a'\n" + message("Error: Unable to change domain for list team.\n"))},
        {{"change", "team", "example.com\n", "example.org"},
         transcript(1, domain + "example.com\n'\n" + message("Error: Unable to change domain for list team.\n"))},
        {{"turn", "team", "example.com\nevil.example", "off"},
         transcript(1, domain + "example.com\nevil.example'\n" +
                           message("Error: cannot turn list team: is mail server configured properly?.\n"))},
        {{"domain", "example.com\nevil.example", "off"},
         transcript(1, domain + "example.com\nevil.example'\n" +
                           message("Error: cannot turn lists of domain example.com\nevil.example.\n"))},
    };
    const std::string before = tables();
    const std::string config = readFile(kMmCfg);
    for (const Case& c : cases) {
        const std::string what = ::testing::PrintToString(c.words);
        EXPECT_EQ(c.expected, transcript(rostadm(c.words))) << what;
        EXPECT_EQ("", toolCalls()) << what;
        EXPECT_EQ("victim@example.org\n", readFile(kLists + "/team/members")) << what;
        EXPECT_EQ("02775", modeOf(kLists + "/team")) << what;
        EXPECT_EQ("missing", modeOf(kLists + "/x")) << what;
        EXPECT_EQ(before, tables()) << what;
        EXPECT_EQ(config, readFile(kMmCfg)) << what;
    }
}

// The password and member commands: each tool's arguments and input as
// the stand-in logged them, and their failures.
TEST_F(RostadmTest, PasswordAndMemberCommands)
{
    makeList("team", "example.com");
    struct Step {
        std::vector<std::string> words;
        std::string expected;
        std::string calls;
    } const steps[] = {
        {{"chpass", "team"}, transcript(0, ""),
         "change_pw [-l] [team] [-p] [s3cret-pw] [-q] stdin=closed LISTPWD=s3cret-pw\n"},
        {{"add-member", "team", "ignored.example", "a@example.net", "extra"}, transcript(0, ""),
         "add_members [-r] [-] [team] stdin=a@example.net| LISTPWD=s3cret-pw\n"},
        {{"add-member", "team", "ignored.example", "b@example.net"}, transcript(0, ""),
         "add_members [-r] [-] [team] stdin=b@example.net| LISTPWD=s3cret-pw\n"},
        {{"del-member", "team", "x", "a@example.net"}, transcript(0, ""),
         "remove_members [-f] [-] [team] stdin=a@example.net| LISTPWD=s3cret-pw\n"},
        {{"list-members", "team", "x"}, "exit 0\nstdout:\nb@example.net\nstderr:\n",
         "list_members [team] stdin=closed LISTPWD=s3cret-pw\n"},
        // A member address reaches its tool in the ASCII form that the
        // e-mail check passed.
        {{"add-member", "team", "x", "m@bücher.example"}, transcript(0, ""),
         "add_members [-r] [-] [team] stdin=m@xn--bcher-kva.example| LISTPWD=s3cret-pw\n"},
        {{"del-member", "team", "x", "m@bücher.example"}, transcript(0, ""),
         "remove_members [-f] [-] [team] stdin=m@xn--bcher-kva.example| LISTPWD=s3cret-pw\n"},
        {{"chpass", "Team"}, transcript(1, message("Error: failed to change password for 'Team' .\n")),
         "change_pw [-l] [Team] [-p] [s3cret-pw] [-q] stdin=closed LISTPWD=s3cret-pw\n"},
        {{"add-member", "nolist", "x", "a@example.net"},
         transcript(1, message("Error: Unable to add member to mail list nolist.\n")),
         "add_members [-r] [-] [nolist] stdin=a@example.net| LISTPWD=s3cret-pw\n"},
        {{"del-member", "nolist", "x", "a@example.net"},
         transcript(1, message("Error: Unable to remove member from mail list nolist.\n")),
         "remove_members [-f] [-] [nolist] stdin=a@example.net| LISTPWD=s3cret-pw\n"},
        {{"list-members", "nolist", "x"}, transcript(1, message("Error: Unable to list members of mail list nolist.\n")),
         "list_members [nolist] stdin=closed LISTPWD=s3cret-pw\n"},
    };
    for (const Step& step : steps) {
        const std::string what = ::testing::PrintToString(step.words);
        EXPECT_EQ(step.expected, transcript(rostadm(step.words))) << what;
        EXPECT_EQ(step.calls, toolCalls()) << what;
    }
    EXPECT_EQ("s3cret-pw\n", readFile(kLists + "/team/password"));
    unsetenv("LISTPWD");
    EXPECT_EQ(transcript(1, message("Error: no new password specified for mail list Team.\n")),
              transcript(rostadm({"chpass", "Team"})));
    EXPECT_EQ("", toolCalls());
}

// change: withlist moves the URLs, the list's entries below its directory
// go to group mailman, and mm_cfg.py's virtual host of the old domain gives
// way to the new one; the Postfix entries stay.
TEST_F(RostadmTest, ChangeMovesTheListToTheNewDomain)
{
    makeList("team", "example.com");
    ASSERT_EQ(0, ::chown((kLists + "/team/members").c_str(), 65534, 65534));
    const std::string before = tables();
    EXPECT_EQ(transcript(0, ""), transcript(rostadm({"change", "TEAM", "example.com", "bücher.example"})));
    EXPECT_EQ("withlist [-l] [-r] [fix_url] [team] [--urlhost=lists.xn--bcher-kva.example]"
              " stdin= LISTPWD=s3cret-pw\n",
              toolCalls());
    EXPECT_EQ("lists.xn--bcher-kva.example\n", readFile(kLists + "/team/urlhost"));
    struct stat info;
    ASSERT_EQ(0, stat((kLists + "/team/members").c_str(), &info));
    EXPECT_EQ(0u, info.st_uid);
    EXPECT_EQ(getgrnam("mailman")->gr_gid, info.st_gid);
    EXPECT_EQ(golden("mm_cfg-idn.txt"), readFile(kMmCfg));
    EXPECT_EQ(before, tables());

    // Defaults.py without virtual hosts: grep's report, mm_cfg.py unchanged.
    writeFile(kRoot + "/Mailman/Defaults.py", "DEFAULT_URL_HOST = 'x'\n");
    const std::string config = readFile(kMmCfg);
    EXPECT_EQ(transcript(0, message("/usr/bin/grep execution failed (no output)\n")),
              transcript(rostadm({"change", "team", "xn--bcher-kva.example", "example.org"})));
    EXPECT_EQ(config, readFile(kMmCfg));

    // A missing list: withlist fails.
    EXPECT_EQ(transcript(1, message("/usr/lib/mailman/bin/withlist execution failed:\nno list nolist\n") +
                                message("Error: Unable to change domain for list nolist.\n")),
              transcript(rostadm({"change", "nolist", "example.com", "example.org"})));
    EXPECT_EQ(config, readFile(kMmCfg));
    EXPECT_EQ(before, tables());
}

// domain: the statuses of the maillists service and of the lists in the
// database after each command, the list directories and the records.
TEST_F(RostadmTest, DomainSwitchesItsListsAndTheirStatuses)
{
    makeList("team", "example.com");
    makeList("news", "example.com");
    makeList("idle", "example.com");
    ASSERT_EQ(transcript(0, ""), transcript(rostadm({"turn", "idle", "example.com", "off"})));
    sql("INSERT INTO domains (id, name) VALUES (7, 'example.com'), (8, 'empty.example')");
    sql("INSERT INTO DomainServices (id, dom_id, type, status) VALUES (70, 7, 'maillists', '0'), "
        "(71, 7, 'mail', '0')");
    sql("INSERT INTO MailLists (id, dom_id, name, status) VALUES (1, 7, 'Team', '0'), (2, 7, 'news', '0'), "
        "(3, 7, 'idle', '1'), (4, 7, '', '0')");
    auto statuses = [] {
        return sql_value("SELECT status FROM DomainServices WHERE id=70") + " " +
               sql_value("SELECT GROUP_CONCAT(status ORDER BY id) FROM MailLists");
    };
    const std::string allOn =
        expectedTables({{"team", "example.com"}, {"news", "example.com"}}, {"example.com"});
    const std::string allOff = expectedTables({}, {"example.com"});
    const std::string invalid = message("Invalid values in db MailLists.id = '4', MailLists.name = '', "
                                        "MailLists.status = '0'\n");
    struct Step {
        std::vector<std::string> words;
        std::string expected;
        std::string statuses;
        std::string tables;
        std::string modes;
    } const steps[] = {
        {{"domain", "example.com", "off"}, transcript(0, invalid), "2 2,2,3,0", allOff, "02000 02000 02000"},
        {{"domain", "example.com", "off"}, transcript(0, ""), "2 2,2,3,0", allOff, "02000 02000 02000"},
        {{"domain", "example.com", "on"}, transcript(0, invalid), "0 0,0,1,0", allOn, "02775 02775 02000"},
        {{"domain", "example.com", "on"}, transcript(0, ""), "0 0,0,1,0", allOn, "02775 02775 02000"},
        {{"domain", "empty.example", "off"}, transcript(0, ""), "0 0,0,1,0", allOn, "02775 02775 02000"},
        {{"domain", "missing.example", "off"},
         transcript(1, message("Unable to get domain 'missing.example' id from db: \n") +
                           message("Error: cannot turn lists of domain missing.example.\n")),
         "0 0,0,1,0", allOn, "02775 02775 02000"},
    };
    for (const Step& step : steps) {
        const std::string what = ::testing::PrintToString(step.words);
        EXPECT_EQ(step.expected, transcript(rostadm(step.words))) << what;
        EXPECT_EQ(step.statuses, statuses()) << what;
        EXPECT_EQ(step.tables, tables()) << what;
        EXPECT_EQ(step.modes, modeOf(kLists + "/team") + " " + modeOf(kLists + "/news") + " " +
                                  modeOf(kLists + "/idle"))
            << what;
    }
    // A service already off for another reason: switched off with the
    // domain and back, the lists are not touched.
    sql("UPDATE DomainServices SET status='1' WHERE id=70");
    EXPECT_EQ(transcript(0, ""), transcript(rostadm({"domain", "example.com", "off"})));
    EXPECT_EQ("3 0,0,1,0", statuses());
    EXPECT_EQ(allOn, tables());
}

TEST_F(RostadmTest, FeaturesAndServiceCommands)
{
    EXPECT_EQ("exit 0\nstdout:\n" + golden("features.txt") + "stderr:\n",
              transcript(rostadm({"--features"})));
    struct Step {
        const char* word;
        std::string expected;
    } const steps[] = {
        {"--status", "exit 0\nstdout:\nis stopped\nstderr:\n"},
        {"--start", "exit 0\nstdout:\nstderr:\n"},
        {"--status", "exit 0\nstdout:\nis running\nstderr:\n"},
        {"--stop", "exit 0\nstdout:\nstderr:\n"},
        {"restart", "exit 0\nstdout:\nstderr:\n"},
        {"--restart", "exit 0\nstdout:\nstderr:\n"},
    };
    for (const Step& step : steps)
        EXPECT_EQ(step.expected, transcript(rostadm({step.word}))) << step.word;
    EXPECT_EQ("mailman status\nmailman start\nmailman status\nmailman stop\nmailman restart\nmailman restart\n",
              readFile(state("initd.log")));
}

// --------------------------------------------- commands killed half-way --

// A run of rostadm that the kill seam ends with SIGKILL after its step-th
// step, nothing undone or reported.
halvo::testing::ProgramRun killedAfterStep(int step, const std::vector<std::string>& words)
{
    setenv("HALVO_KILL_AFTER_STEP", std::to_string(step).c_str(), 1);
    halvo::testing::ProgramRun run = halvo::testing::runProgram(HALVO_ROSTADM, words);
    unsetenv("HALVO_KILL_AFTER_STEP");
    return run;
}

// Whether the lock of mm_cfg.py was free within a generous bound: after a
// killed edit, the sign that whatever keeps it for the edit has ended.
bool mmCfgLockFreed()
{
    return halvo::testing::lockWaitSeen([] {
        locked_file* lock = try_lock_file(kMmCfg.c_str(), 1);
        const bool free = lock_held(lock);
        close_locked_file(lock);
        return free;
    });
}

// The files beside mm_cfg.py and Defaults.py (what an edit leaves behind).
std::string besideMmCfg()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kRoot + "/Mailman"))
        if (entry.path().filename() != "mm_cfg.py" && entry.path().filename() != "Defaults.py")
            names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names)
        text += name + "\n";
    return text;
}

// A create killed after each of its steps: the list's entries are in the
// tables whole; once the lock of mm_cfg.py is free, mm_cfg.py is the site's
// file or its final form, never the edited one that newlist saw, also when
// the kill came while that one was in place. The same create
// again gives what one uninterrupted create gives: exit 0, the list, its
// entries, mm_cfg.py with the site's own defaults and the domain's
// add_virtualhost line at its end, and nothing left beside it.
TEST_F(RostadmTest, ACreateKilledAfterAnyStepIsFinishedByTheSameCreate)
{
    const std::vector<std::string> create = {"create", "team", "example.com", "owner@example.net", "quiet"};
    const std::string withList = expectedTables({{"team", "example.com"}}, {"example.com"});
    const std::string final = golden("mm_cfg-after-example-com.txt");
    const std::string configList = "config_list [-c] [-o] [/dev/null] [team] stdin= LISTPWD=s3cret-pw\n";
    const std::string newlist = "newlist [-q] [team] [owner@example.net] [s3cret-pw] stdin=| LISTPWD=s3cret-pw\n";
    struct Case {
        int step;
        const char* after;
        std::string config;
        std::string calls;
        std::string callsAgain;
    } const cases[] = {
        {1, "the entries were added", kMmCfgText, configList, configList + newlist},
        {2, "mm_cfg.py was copied", kMmCfgText, configList, configList + newlist},
        {3, "awk wrote the edited file", kMmCfgText, configList, configList + newlist},
        {4, "the edited file was put in place", final, configList, configList + newlist},
        {5, "newlist made the list", final, configList + newlist, configList},
        {6, "mm_cfg.py was put back", final, configList + newlist, configList},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        SetUp();
        const halvo::testing::ProgramRun killed = killedAfterStep(c.step, create);
        ASSERT_EQ(-1, killed.status) << "the create ended before its step\n" << transcript(killed);
        EXPECT_EQ(c.calls, toolCalls());
        EXPECT_EQ(withList, tables());
        ASSERT_TRUE(mmCfgLockFreed());
        EXPECT_EQ(c.config, readFile(kMmCfg));

        EXPECT_EQ(transcript(0, ""), transcript(rostadm(create)));
        EXPECT_EQ(c.callsAgain, toolCalls());
        EXPECT_EQ(withList, tables());
        EXPECT_EQ(final, readFile(kMmCfg));
        EXPECT_EQ("", besideMmCfg());
        EXPECT_EQ("02775", modeOf(kLists + "/team"));
    }
}

// A kill inside cp or awk (children that the seam cannot stop) leaves parts
// of files beside mm_cfg.py, which is then still the site's file: the part
// of the backup copy under the edited file's name, or awk's two outputs
// begun. The next create drops them, and a change too, and edits the site's
// file as if they were not there.
TEST_F(RostadmTest, PartsOfFilesThatAKilledEditLeftAreDropped)
{
    const std::string backup = kMmCfg + ".tmp-backup", edited = kMmCfg + ".new";
    struct Case {
        const char* killedIn;
        std::vector<std::pair<std::string, std::string>> leftovers;
    } const cases[] = {
        {"cp", {{edited, "from Defaults import *\nMAILMAN_SI"}}},
        {"awk, before its first line", {{edited, ""}, {backup, ""}}},
        {"awk, half-way", {{edited, "from Defaults import *\n"}, {backup, "from Defaults import *\nMAIL"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.killedIn);
        SetUp();
        for (const auto& [path, text] : c.leftovers)
            writeFile(path, text);
        EXPECT_EQ(transcript(0, ""),
                  transcript(rostadm({"create", "team", "example.com", "owner@example.net", "quiet"})));
        EXPECT_EQ(golden("mm_cfg-during-newlist.txt"), readFile(state("mm_cfg.during-newlist")));
        EXPECT_EQ(golden("mm_cfg-after-example-com.txt"), readFile(kMmCfg));
        EXPECT_EQ("", besideMmCfg());

        for (const auto& [path, text] : c.leftovers)
            writeFile(path, text);
        EXPECT_EQ(transcript(0, ""), transcript(rostadm({"change", "team", "example.com", "bücher.example"})));
        EXPECT_EQ(golden("mm_cfg-idn.txt"), readFile(kMmCfg));
        EXPECT_EQ("", besideMmCfg());
    }
}

// The list that a killed create left behind is finished only by a create
// of that list in that domain: another domain is refused as for any list
// that exists, and the refusal changes nothing.
TEST_F(RostadmTest, OnlyTheSameCreateTakesTheListOfAKilledCreate)
{
    ASSERT_EQ(-1, killedAfterStep(5, {"create", "team", "example.com", "owner@example.net", "quiet"}).status);
    const std::string withList = expectedTables({{"team", "example.com"}}, {"example.com"});
    EXPECT_EQ(transcript(1, message("List 'team' already exists\n") +
                                message("Error: cannot create new list: is Mailman configured properly?.\n")),
              transcript(rostadm({"create", "team", "example.org", "owner@example.net", "quiet"})));
    EXPECT_EQ(withList, tables());
    EXPECT_EQ(golden("mm_cfg-after-example-com.txt"), readFile(kMmCfg));

    EXPECT_EQ(transcript(0, ""),
              transcript(rostadm({"create", "team", "example.com", "owner@example.net", "quiet"})));
    EXPECT_EQ(withList, tables());
    EXPECT_EQ("", besideMmCfg());
    // Finished, the list is an existing one like any other.
    EXPECT_EQ(transcript(1, message("List 'team' already exists\n") +
                                message("Error: cannot create new list: is Mailman configured properly?.\n")),
              transcript(rostadm({"create", "team", "example.com", "owner@example.net", "quiet"})));
}

// A create on a full file system of mm_cfg.py's directory: one message,
// the failure's with the file that could not be written and why; the
// entries added before it are removed again and mm_cfg.py is untouched.
TEST_F(RostadmTest, ACreateOnAFullDiskNamesTheFileAndTheReason)
{
    const std::string directory = kRoot + "/Mailman";
    ASSERT_EQ(0, ::mount("tmpfs", directory.c_str(), "tmpfs", 0, "size=64k"));
    writeFile(kMmCfg, kMmCfgText);
    writeFile(directory + "/Defaults.py", "def add_virtualhost(urlhost, emailhost=None):\n    pass\n");
    {
        const int fill = ::open((directory + "/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        const std::string block(4096, 'x');
        while (::write(fill, block.data(), block.size()) > 0) {
        }
        ::close(fill);
    }
    EXPECT_EQ(transcript(1, message("Error: cannot configure Mailman for new domain.\nUnable to write file \"" +
                                    kMmCfg + ".newlist-team\": No space left on device.\n")),
              transcript(rostadm({"create", "team", "example.com", "o@example.net", "quiet"})));
    EXPECT_EQ(expectedTables({}, {"example.com"}), tables());
    EXPECT_EQ(kMmCfgText, readFile(kMmCfg));
    EXPECT_EQ("fill\n", besideMmCfg());
    ::umount2(directory.c_str(), MNT_DETACH);
}

// rostadm started in the background.
window_test::Started rostadmStarted(const std::vector<std::string>& words)
{
    std::vector<std::string> argv = {HALVO_ROSTADM};
    argv.insert(argv.end(), words.begin(), words.end());
    return window_test::start(argv);
}

// A create killed alone while newlist runs (newlist, its child, lives on):
// newlist still reads the edited mm_cfg.py and makes the list with the
// create's own host, and mm_cfg.py goes back, its lock freed, only once
// newlist has ended. A second create started at once waits for that, makes
// its list with its own host and leaves the first create's note alone. The
// first create again then ends 0 with what one uninterrupted create leaves.
TEST_F(RostadmTest, ACreateKilledWhileNewlistRunsLeavesNewlistTheEditedFile)
{
    const std::vector<std::string> create = {"create", "team", "example.com", "owner@example.net", "quiet"};
    const std::vector<std::string> other = {"create", "crew", "other.example", "owner@example.net", "quiet"};
    const std::string wait = "/tmp/standin-wait-newlist";
    const auto inNewlist = [](const std::string& list) {
        return fs::exists("/tmp/standin-in-newlist-" + list);
    };
    const struct {
        const char* title;
        int signal;
        bool second;
    } cases[] = {
        {"SIGKILL", SIGKILL, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGKILL, another create at once", SIGKILL, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        for (const char* list : {"team", "crew"})
            ::unlink((std::string("/tmp/standin-in-newlist-") + list).c_str());
        writeFile(wait, "");
        window_test::Started first = rostadmStarted(create);
        ASSERT_TRUE(halvo::testing::lockWaitSeen([&] { return inNewlist("team"); }));
        ASSERT_EQ(0, kill(first.pid, c.signal));
        first.wait();
        EXPECT_TRUE(WIFSIGNALED(first.status));
        window_test::Started second;
        if (c.second) {
            second = rostadmStarted(other);
            // It waits in flock for the lock of mm_cfg.py (which /proc/locks
            // does not list: its taker was killed), or else its own newlist
            // runs beside the first one.
            EXPECT_TRUE(halvo::testing::lockWaitSeen(
                [&] { return halvo::testing::waitingSyscall(second.pid) == SYS_flock || inNewlist("crew"); }));
        }
        ::unlink(wait.c_str());
        if (c.second) {
            second.wait();
            EXPECT_TRUE(WIFEXITED(second.status) && WEXITSTATUS(second.status) == 0) << second.describe();
            EXPECT_EQ("other.example\n", readFile(kLists + "/crew/host"));
        }
        ASSERT_TRUE(mmCfgLockFreed());
        EXPECT_EQ("example.com\n", readFile(kLists + "/team/host"));

        EXPECT_EQ(transcript(0, ""), transcript(rostadm(create)));
        if (c.second) {
            EXPECT_EQ(expectedTables({{"crew", "other.example"}, {"team", "example.com"}},
                                     {"example.com", "other.example"}),
                      tables());
            // The second edit moved other.example's line to the end.
            EXPECT_EQ(kMmCfgText, readFile(kMmCfg));
        } else {
            EXPECT_EQ(expectedTables({{"team", "example.com"}}, {"example.com"}), tables());
            EXPECT_EQ(golden("mm_cfg-after-example-com.txt"), readFile(kMmCfg));
        }
        EXPECT_EQ("", besideMmCfg());
    }
}

// A remove killed after rmlist, or between its two tables: the list is
// gone and some of its records are left; the same remove again removes them
// and ends with 0 (rmlist, which finds no list, says so). With nothing of
// the list left, a remove stays a failure and touches no record of the
// address, also one that is not the list's.
TEST_F(RostadmTest, ARemoveKilledAfterRmlistIsFinishedByTheSameRemove)
{
    const std::string without = expectedTables({}, {"example.com"});
    const std::string failure =
        transcript(1, message("Error: cannot remove list team: is Mailman configured properly?.\n"), "",
                   "No such list: team\n");
    struct Case {
        int step;
        const char* after;
        bool virtualLeft;
    } const cases[] = {
        {1, "rmlist removed the list", true},
        {2, "the virtual records were removed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        SetUp();
        makeList("team", "example.com");
        const std::string withList = tables();
        ASSERT_EQ(-1, killedAfterStep(c.step, {"remove", "team", "example.com"}).status);
        EXPECT_EQ("missing", modeOf(kLists + "/team"));
        const std::vector<std::string> transport = postmap_test::dump(listtables_test::kTables[0]);
        EXPECT_EQ(11u, transport.size());
        EXPECT_EQ(c.virtualLeft ? 12u : 2u, postmap_test::dump(listtables_test::kTables[1]).size());
        toolCalls();

        EXPECT_EQ(transcript(0, "", "", "No such list: team\n"), transcript(rostadm({"remove", "team", "example.com"})));
        EXPECT_EQ("rmlist [-a] [team] stdin=closed LISTPWD=s3cret-pw\n", toolCalls());
        EXPECT_EQ(without, tables());
        EXPECT_EQ(failure, transcript(rostadm({"remove", "team", "example.com"})));
        EXPECT_EQ(without, tables());
    }
    // A mailname's address where the list's was: no transport record of the
    // list, so the remove fails and the record stays.
    const halvo::testing::ProgramRun add = halvo::testing::runProgram(
        "/usr/sbin/postmap", {"-i", listtables_test::kTables[1]}, "team@example.com team@example.com\n");
    ASSERT_EQ(0, add.status) << add.err;
    const std::string withMailname = tables();
    EXPECT_EQ(failure, transcript(rostadm({"remove", "team", "example.com"})));
    EXPECT_EQ(withMailname, tables());
}

// Start-up: a missing fix_url.py is copied from the product root; without a
// bin directory only the warning is written.
TEST_F(RostadmTest, FixUrlIsCopiedAtStart)
{
    ::unlink((kRoot + "/bin/fix_url.py").c_str());
    fs::create_directories("/usr/local/oxa/admin/share");
    writeFile("/usr/local/oxa/admin/share/fix_url.py", "# the panel's fix_url\n");
    EXPECT_EQ(transcript(0, "", "1\n"), transcript(rostadm({"checkpresence", "team"})));
    EXPECT_EQ("# the panel's fix_url\n", readFile(kRoot + "/bin/fix_url.py"));

    fs::remove_all(kRoot + "/bin");
    EXPECT_EQ("exit 0\nstdout:\n1\nstderr:\nNo valid mailman bindir detected\n",
              transcript(rostadm({"checkpresence", "team"})));
}

}  // namespace
