// The account helpers against the sandbox's private /etc, with the real
// useradd, usermod, userdel and crontab, and stand-ins (installed here, in
// the sandbox's private /usr) for the securelve jail tool and the panel
// utility schedadm, which record their calls. Runs only inside the sandbox,
// whose /etc, /home and /usr are private.
//
// close_user_session signals every process of a user (kill -1 as that
// user), and the sandbox shares the host's process table: every user it is
// used on gets a uid under which no process runs, or the test is skipped.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FatalExit.h"
#include "foundation/files/delete_system_user.h"
#include "foundation/syslib/accounts.h"
#include "foundation/syslib/fs_util.h"
#include "tests/support/fs_util_child.h"

namespace {

using halvo_test::run_in_child;

std::string state_file(const char *name)
{
    const char *state = getenv("HALVO_SANDBOX_STATE");
    return std::string(state == nullptr ? "/tmp" : state) + "/" + name;
}

std::string read_file(const std::string &path)
{
    std::ifstream stream(path);
    // The marker tells an absent file from an empty one in a comparison.
    if (!stream)
        return "<missing>";
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before chmod, and a script can be run right after. chmod sets the mode exactly, whatever the
    // umask or the mode of a file already there.
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
}

int shell(const std::string &command)
{
    const int status = system(command.c_str());
    // A command ended by a signal, or one that system() could not start, gives -1, which no exit
    // status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool exists(const std::string &path)
{
    struct stat status;
    // lstat looks at the name itself, so a link whose target is gone still exists.
    return lstat(path.c_str(), &status) == 0;
}

std::string login_shell(const char *user)
{
    // The entry lies in storage that the next lookup may overwrite, so what is needed is copied
    // into a string before returning.
    struct passwd *entry = getpwnam(user);
    return entry == nullptr ? "<no user>" : entry->pw_shell;
}

std::string home_of(const char *user)
{
    struct passwd *entry = getpwnam(user);
    return entry == nullptr ? "<no user>" : entry->pw_dir;
}

long uid_of(const char *user)
{
    struct passwd *entry = getpwnam(user);
    // The tests read -1 as "no such user", for example after a deletion or under the old name
    // after a rename.
    return entry == nullptr ? -1 : static_cast<long>(entry->pw_uid);
}

long gid_of_group(const char *group)
{
    struct group *entry = getgrnam(group);
    return entry == nullptr ? -1 : static_cast<long>(entry->gr_gid);
}

std::string shadow_password(const char *user)
{
    struct spwd *entry = getspnam(user);
    // The raw field of the shadow file, where a leading "!" marks a locked password.
    return entry == nullptr ? "<no user>" : entry->sp_pwdp;
}

// The account tools write a new file and rename it over /etc/passwd, so an unchanged inode shows
// that none of them rewrote it.
ino_t passwd_inode()
{
    struct stat status {};
    stat("/etc/passwd", &status);
    return status.st_ino;
}

// Whether any process of the machine runs under uid: as its real,
// effective, saved or file-system uid.
bool uid_has_processes(long uid)
{
    DIR *proc = opendir("/proc");
    bool found = false;
    while (struct dirent *entry = proc == nullptr ? nullptr : readdir(proc)) {
        // Only the directories with numeric names are processes.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        // A process that ends between readdir and this read yields no line and counts as not
        // running. The "Uid:" line carries four numbers, and a match with one of them is enough.
        while (std::getline(status, line))
            if (line.compare(0, 4, "Uid:") == 0) {
                std::istringstream fields(line.substr(4));
                long id = -1;
                while (fields >> id)
                    found = found || id == uid;
                break;
            }
    }
    if (proc != nullptr)
        closedir(proc);
    return found;
}

// A macro, since GTEST_SKIP returns from the function it stands in: in a helper function it would
// leave the helper and let the test go on. The argument is evaluated more than once.
#define SKIP_IF_UID_BUSY(uid)                                                                    \
    do {                                                                                         \
        if (uid_has_processes(uid))                                                              \
            GTEST_SKIP() << "processes run under uid " << (uid) << ": its session is not closed"; \
    } while (0)

// A user with a fixed uid of a range that no process of the host uses.
void add_user(const char *name, long uid, const std::string &home, const char *login = "/bin/bash",
              const char *extra = "")
{
    // With -M no home directory is made, so tests that need one create it themselves. The text in
    // extra goes to useradd as it is, such as "-o" for a uid already in use. A failed assertion
    // returns from this helper only; the calling test continues, marked as failed.
    ASSERT_EQ(0, shell("useradd -M -u " + std::to_string(uid) + " " + extra + " -d " + home + " -s " + login +
                       " " + name));
}

class Accounts : public ::testing::Test {
protected:
    static bool in_sandbox()
    {
        const char *sandbox = getenv("HALVO_SANDBOX");
        return sandbox != nullptr && std::string(sandbox) == "1";
    }

    static void SetUpTestSuite()
    {
        // Leaves before the first change to the system; SetUp then skips each test with the
        // reason.
        if (!in_sandbox())
            return;
        // The lookup in front of groupadd lets the suite run again where the group already exists.
        ASSERT_EQ(0, shell("getent group oxacln >/dev/null || groupadd oxacln"));
        ASSERT_EQ(0, shell("getent group oxaserv >/dev/null || groupadd oxaserv"));
        // Gives popuser the second group that the p_setuid test expects to find in the process.
        ASSERT_EQ(0, shell("usermod -a -G nofiles popuser"));
        write_file(SECURELVE_SHELL, "#!/bin/sh\nexit 0\n", 0755);
        // Three answers: "-u NAME" sets /bin/sh as on leaving the jail, acct-failjail fails with a
        // message and status 1, and any other name gets the jail shell. exec makes usermod's exit
        // status that of the tool.
        write_file(SECURELVE_USER_TOOL,
                   "#!/bin/sh\n"
                   "# Stand-in of the jail tool: records the call and changes the login shell.\n"
                   "echo \"securelve_user $*\" >> \"$HALVO_SANDBOX_STATE/securelve.log\"\n"
                   "if [ \"$1\" = -u ]; then exec /usr/sbin/usermod -s /bin/sh \"$2\"; fi\n"
                   "if [ \"$1\" = acct-failjail ]; then echo 'securelve is not initialized' >&2; exit 1; fi\n"
                   "exec /usr/sbin/usermod -s " SECURELVE_SHELL " \"$1\"\n",
                   0755);
        ASSERT_EQ(1, mkdir_p("/usr/local/oxa/admin/sbin"));
        write_file("/usr/local/oxa/admin/sbin/schedadm",
                   "#!/bin/sh\necho \"schedadm $*\" >> \"$HALVO_SANDBOX_STATE/schedadm.log\"\n", 0755);
    }

    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, which is what protects the real /etc
        // outside the sandbox.
        if (!in_sandbox())
            GTEST_SKIP() << "changes /etc, /home and /usr: runs only inside tests/sandbox/run";
        unlink(state_file("securelve.log").c_str());
        unlink(state_file("schedadm.log").c_str());
    }
};

// ------------------------------------------------------- switching users --

TEST_F(Accounts, PSetuidTakesHomeGroupsGidAndUid)
{
    // Runs in a child because giving up root cannot be undone, and the later tests need it. Status
    // 7 shows that the function reached its end, as neither success by chance nor an error exit
    // with 1 would give it.
    const auto run = run_in_child([] {
        p_setuid("popuser");
        char directory[4096];
        // Called with size 0, getgroups only returns how many groups there are.
        std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
        getgroups(static_cast<int>(groups.size()), groups.data());
        std::sort(groups.begin(), groups.end());
        // Real, effective and saved ids: a saved root id would let the
        // process take root back.
        uid_t real_uid, effective_uid, saved_uid;
        gid_t real_gid, effective_gid, saved_gid;
        getresuid(&real_uid, &effective_uid, &saved_uid);
        getresgid(&real_gid, &effective_gid, &saved_gid);
        printf("%s uid=%u/%u/%u gid=%u/%u/%u groups=", getcwd(directory, sizeof directory), real_uid,
               effective_uid, saved_uid, real_gid, effective_gid, saved_gid);
        for (gid_t group : groups)
            printf("%u,", group);
        // Tries to take root back; with all three uids changed the kernel must refuse it.
        const int back_to_root = setuid(0);
        printf(" setuid(0)=%d %s", back_to_root, back_to_root == 0 ? "" : strerror(errno));
        return 7;
    });
    ASSERT_TRUE(run.exited_with(7)) << run.err;
    struct passwd *popuser = getpwnam("popuser");
    ASSERT_NE(nullptr, popuser);
    // Exactly two groups are expected, so a group kept from root would show in the output. Both
    // lists are sorted because the order of the groups carries no meaning.
    std::vector<long> groups = {static_cast<long>(popuser->pw_gid), gid_of_group("nofiles")};
    std::sort(groups.begin(), groups.end());
    const std::string uid = std::to_string(popuser->pw_uid), gid = std::to_string(popuser->pw_gid);
    EXPECT_EQ("/var/qmail/mailnames uid=" + uid + "/" + uid + "/" + uid + " gid=" + gid + "/" + gid + "/" + gid +
                  " groups=" + std::to_string(groups[0]) + "," + std::to_string(groups[1]) + "," +
                  " setuid(0)=-1 Operation not permitted",
              run.out);
    EXPECT_EQ("", run.err);
}

TEST_F(Accounts, SwitchToUserRefusesRootAndUnknownUsers)
{
    // useradd makes no home here, so changing into it must fail for p_setuid, while switch_to_user
    // with 0 as second argument does not mind.
    add_user("acct-nohome", 61001, "/home/acct-nohome-missing");
    struct Case {
        const char *name;
        std::function<int()> run;
        int code;
        std::string message;  // on stderr and on stdout
    };
    // In the refused cases the trailing return 0 is reached only if the switch came back, and
    // status 0 would then fail against the expected 1.
    const std::vector<Case> cases = {
        {"root", [] { p_setuid("root"); return 0; }, 1, "Cannot run as forbidden uid: 0\n"},
        {"unknown", [] { p_setuid("nosuchuser"); return 0; }, 1,
         "Unable to getpwnam for user nosuchuser\nUser nosuchuser not found\n"},
        {"missing home", [] { p_setuid("acct-nohome"); return 0; }, 1,
         "Cannot chdir to acct-nohome homedir /home/acct-nohome-missing\nSystem error 2: No such file or directory\n"},
        {"root when allowed, staying put",
         [] {
             // The working directory is compared before and after: with arguments 0 and 1, root is
             // accepted and the process stays where it was.
             char before[4096], after[4096];
             getcwd(before, sizeof before);
             switch_to_user("root", 0, 1);
             getcwd(after, sizeof after);
             return getuid() == 0 && std::string(before) == after ? 7 : 0;
         },
         7, ""},
        {"without home", [] { switch_to_user("acct-nohome", 0, 0); return getuid() == 61001 ? 7 : 0; }, 7, ""},
    };
    for (const Case &c : cases) {
        const auto run = run_in_child(c.run);
        EXPECT_TRUE(run.exited_with(c.code)) << c.name;
        EXPECT_EQ(c.message, run.err) << c.name;
        EXPECT_EQ(c.message, run.out) << c.name;
    }
}

// ---------------------------------------------------- passwords, logins --

TEST_F(Accounts, PasswordLocksCountAMissingUserAsDone)
{
    add_user("acct-lock", 61002, "/home/acct-lock");
    // usermod -p stores the text unchanged, so it need not be a real hash. The single quotes keep
    // the shell from expanding the dollar signs.
    ASSERT_EQ(0, shell("usermod -p '$6$salt$hash' acct-lock"));
    struct Case {
        std::function<int()> run;
        int result;
        std::string password;
    };
    // The order matters, as each case starts from the state the one before left: the first locks,
    // the second unlocks, and the last two must leave the password alone. An unknown user gives 0,
    // a name that begins with a hyphen gives -1.
    for (const Case &c : {Case{[] { return lock_user_password("acct-lock"); }, 0, "!$6$salt$hash"},
                          Case{[] { return unlock_user_password("acct-lock"); }, 0, "$6$salt$hash"},
                          Case{[] { return lock_user_password("nosuchuser"); }, 0, "$6$salt$hash"},
                          Case{[] { return lock_user_password("-bad"); }, -1, "$6$salt$hash"}}) {
        // In a child, which keeps usermod's usage text out of the test log.
        const auto run = run_in_child([&] { return c.run() == c.result ? 7 : 0; });
        EXPECT_TRUE(run.exited_with(7));
        EXPECT_EQ(c.password, shadow_password("acct-lock"));
    }
}

TEST_F(Accounts, SetUserLoginRunsSchedadmAndLocks)
{
    add_user("acct-login", 61003, "/home/acct-login");
    SKIP_IF_UID_BUSY(61003);
    ASSERT_EQ(0, shell("usermod -p '$6$salt$hash' acct-login"));
    // Denying and then allowing must bring back the very same hash; the log checked afterwards
    // proves one schedadm call for each, in this order.
    EXPECT_EQ(0, set_user_login("acct-login", 0));
    EXPECT_EQ("!$6$salt$hash", shadow_password("acct-login"));
    EXPECT_EQ(0, set_user_login("acct-login", 1));
    EXPECT_EQ("$6$salt$hash", shadow_password("acct-login"));
    EXPECT_EQ("schedadm deny acct-login\nschedadm allow acct-login\n", read_file(state_file("schedadm.log")));

    // An empty name fails with -1 and without a word on either stream.
    const auto empty = run_in_child([] { return set_user_login("", 1) == -1 ? 7 : 0; });
    EXPECT_TRUE(empty.exited_with(7));
    EXPECT_EQ("", empty.err);
    EXPECT_EQ("", empty.out);
}

TEST_F(Accounts, CloseUserSessionEndsTheUsersProcesses)
{
    add_user("acct-session", 61004, "/home/acct-session");
    SKIP_IF_UID_BUSY(61004);
    const pid_t sleeper = fork();
    if (sleeper == 0) {
        // The gid is changed first, since after setuid the process may no longer change it. The
        // sleep is limited to 30 seconds, so a session that is not closed ends the test with a
        // failure instead of hanging it.
        if (setgid(61004) == 0 && setuid(61004) == 0)
            execl("/bin/sleep", "sleep", "30", nullptr);
        _exit(1);
    }
    // Waits until the child has really taken the uid; closing the session earlier could find no
    // process to signal.
    while (!uid_has_processes(61004))
        usleep(1000);
    EXPECT_EQ(0, close_user_session("acct-session"));
    int status = 0;
    // Reaps the child and shows how it ended: by SIGTERM, not by running out its sleep.
    ASSERT_EQ(sleeper, waitpid(sleeper, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

    // Root is refused, which also keeps the signal from reaching the processes of root. The reason
    // goes to stderr alone, the closing message to both streams.
    const auto root = run_in_child([] { return close_user_session("root") == -1 ? 7 : 0; });
    EXPECT_TRUE(root.exited_with(7));
    EXPECT_EQ("Cannot run as forbidden uid: 0\nClose user 'root' session failed\n", root.err);
    EXPECT_EQ("Close user 'root' session failed\n", root.out);
}

// ------------------------------------------------------ jail and shells --

TEST_F(Accounts, SetUserShellJailsAndUnjails)
{
    add_user("acct-shell", 61005, "/home/acct-shell");
    // securelve answers 0 for a user outside the jail and 1 for one inside, so it is asked before
    // and after the shell is changed.
    EXPECT_EQ(0, securelve("acct-shell"));
    EXPECT_EQ(0, set_user_shell("acct-shell", SECURELVE_SHELL));
    EXPECT_EQ(SECURELVE_SHELL, login_shell("acct-shell"));
    EXPECT_EQ(1, securelve("acct-shell"));
    // Leaving the jail takes two steps: the tool's -u sets /bin/sh, then the wanted shell is set
    // over it.
    EXPECT_EQ(0, set_user_shell("acct-shell", "/bin/bash"));
    EXPECT_EQ("/bin/bash", login_shell("acct-shell"));
    // From one ordinary shell to another the jail tool is not called, which is why the log below
    // has only two lines.
    EXPECT_EQ(0, set_user_shell("acct-shell", "/bin/sh"));
    EXPECT_EQ("/bin/sh", login_shell("acct-shell"));
    EXPECT_EQ("securelve_user acct-shell\nsecurelve_user -u acct-shell\n", read_file(state_file("securelve.log")));
    EXPECT_EQ(0, securelve("nosuchuser"));

    add_user("acct-failjail", 61006, "/home/acct-failjail");
    // The tool's own error text is passed on below a heading, followed by the message of
    // jail_user, which returns 1.
    const auto failed = run_in_child([] { return jail_user("acct-failjail") == 1 ? 7 : 0; });
    EXPECT_TRUE(failed.exited_with(7));
    EXPECT_EQ("/usr/sbin/securelve_user execution failed:\nsecurelve is not initialized\n"
              "Unable to jail user acct-failjail. Probably securelve was not initialized by securelve_init\n",
              failed.err);

    // A shell that begins with a control byte is turned down just like an empty one. The refusal
    // ends the process with status 1, hence the child.
    for (const char *bad_shell : {"", "\x01/bin/sh"}) {
        const auto empty = run_in_child([&] { return set_user_shell("acct-shell", bad_shell); });
        EXPECT_TRUE(empty.exited_with(1));
        EXPECT_EQ("Error: empty User or Shell\n", empty.err);
    }
}

// ------------------------------------------------------------ uid, home --

TEST_F(Accounts, SetUserUidFromRunsNoToolWhenTheUidsAgree)
{
    add_user("acct-child", 61007, "/home/acct-child");
    add_user("acct-parent", 61008, "/home/acct-parent");
    // The option -o allows a second user with uid 61008, which makes the two uids agree from the
    // start.
    add_user("acct-twin", 61008, "/home/acct-twin", "/bin/bash", "-o");
    // Only acct-child has its uid changed below, so only its old uid has to be free of processes.
    SKIP_IF_UID_BUSY(61007);

    // Taken before the call with equal uids, to be compared after it; the next call, with
    // different uids, does change the user.
    const ino_t before = passwd_inode();
    EXPECT_EQ(0, set_user_uid_from("acct-twin", "acct-parent"));
    EXPECT_EQ(before, passwd_inode()) << "/etc/passwd was not rewritten";

    EXPECT_EQ(0, set_user_uid_from("acct-child", "acct-parent"));
    EXPECT_EQ(61008, uid_of("acct-child"));

    struct Case {
        const char *user;
        const char *parent;
        std::string message;
    };
    // The names are checked before the user is changed. A parent that begins with an underscore
    // gets the same message as an empty one.
    for (const Case &c : {Case{"acct-child", "nosuchuser", "User nosuchuser not found\n"},
                          Case{"", "acct-parent", "Error: empty User\n"},
                          Case{"acct-child", "_x", "Error: empty NewParentUser\n"}}) {
        const auto run = run_in_child([&] { return set_user_uid_from(c.user, c.parent); });
        EXPECT_TRUE(run.exited_with(1)) << c.message;
        EXPECT_EQ(c.message, run.err);
    }
}

TEST_F(Accounts, SetUserHomeMovesOrKeepsTheFiles)
{
    add_user("acct-home", 61009, "/home/acct-home-old");
    SKIP_IF_UID_BUSY(61009);
    // The first directory holds a file to follow through the moves; the second exists so that a
    // move onto it must fail.
    ASSERT_EQ(0, shell("mkdir -p /home/acct-home-old /home/acct-home-taken && echo x > /home/acct-home-old/f"));

    // With 0 as last argument the files move along: the new home has the file and the old one is
    // gone.
    EXPECT_EQ(0, set_user_home("acct-home", "/home/acct-home-new", 0));
    EXPECT_EQ("/home/acct-home-new", home_of("acct-home"));
    EXPECT_EQ("x\n", read_file("/home/acct-home-new/f"));
    EXPECT_FALSE(exists("/home/acct-home-old"));

    // With 1 only the entry in /etc/passwd changes. The files stay in acct-home-new, and the home
    // now named does not exist.
    EXPECT_EQ(0, set_user_home("acct-home", "/home/acct-home-third", 1));
    EXPECT_EQ("/home/acct-home-third", home_of("acct-home"));
    EXPECT_FALSE(exists("/home/acct-home-third"));
    EXPECT_TRUE(exists("/home/acct-home-new/f"));

    const ino_t before = passwd_inode();
    EXPECT_EQ(0, set_user_home("acct-home", "/home/acct-home-third", 0));
    EXPECT_EQ(before, passwd_inode()) << "an unchanged home runs no tool";

    // usermod's own report reaches stderr.
    const auto taken = run_in_child([] { return set_user_home("acct-home", "/home/acct-home-taken", 0); });
    // Status 12 is usermod's own for a home directory it cannot handle, and it comes through to
    // the caller.
    EXPECT_TRUE(taken.exited_with(12)) << taken.status;
    EXPECT_EQ("usermod: directory /home/acct-home-taken exists\n", taken.err);

    const auto unknown = run_in_child([] { return set_user_home("nosuchuser", "/home/x", 0); });
    EXPECT_TRUE(unknown.exited_with(1));
    EXPECT_EQ("User nosuchuser not found\n", unknown.err);
    const auto empty = run_in_child([] { return set_user_home("acct-home", "", 0); });
    EXPECT_TRUE(empty.exited_with(1));
    EXPECT_EQ("Error: empty User or HomeDir\n", empty.err);
}

// -------------------------------------------------------------- renaming --

TEST_F(Accounts, RenameUserCarriesCrontabAndJail)
{
    // Starts with the jail shell, so the rename has to take the user out of the jail and put it
    // back under the new name.
    add_user("acct-old", 61010, "/home/acct-old", SECURELVE_SHELL);
    // Two comments, one before the first entry and one after it: the listing below shows that the
    // leading one is dropped in the rename and the later one kept.
    write_file("/var/tmp/acct-crontab", "# own comment\n* * * * * /bin/true\n# later comment\n");
    ASSERT_EQ(0, shell("crontab -u acct-old /var/tmp/acct-crontab"));

    EXPECT_EQ(0, rename_user("acct-old", "acct-new"));
    EXPECT_EQ(-1, uid_of("acct-old"));
    EXPECT_EQ(61010, uid_of("acct-new"));
    EXPECT_EQ(SECURELVE_SHELL, login_shell("acct-new"));
    // The order of the log shows that the user leaves the jail under the old name before entering
    // it under the new one.
    EXPECT_EQ("securelve_user -u acct-old\nsecurelve_user acct-new\n", read_file(state_file("securelve.log")));
    EXPECT_FALSE(exists("/var/spool/cron/crontabs/acct-old"));
    ASSERT_EQ(0, shell("crontab -l -u acct-new > /var/tmp/acct-listing"));
    EXPECT_EQ("* * * * * /bin/true\n# later comment\n", read_file("/var/tmp/acct-listing"));

    // A failed usermod leaves the crontab with the old name.
    const auto taken = run_in_child([] { return rename_user("acct-new", "root"); });
    EXPECT_TRUE(taken.exited_with(9)) << taken.status;
    EXPECT_EQ("/usr/sbin/usermod execution failed:\nusermod: user 'root' already exists\n", taken.err);
    ASSERT_EQ(0, shell("crontab -l -u acct-new > /var/tmp/acct-listing"));
    EXPECT_EQ("* * * * * /bin/true\n# later comment\n", read_file("/var/tmp/acct-listing"));

    // Without a crontab none is made.
    add_user("acct-plain", 61013, "/home/acct-plain");
    EXPECT_EQ(0, rename_user("acct-plain", "acct-plain2"));
    EXPECT_EQ(61013, uid_of("acct-plain2"));
    EXPECT_FALSE(exists("/var/spool/cron/crontabs/acct-plain2"));

    // Renaming a user to its own name succeeds.
    EXPECT_EQ(0, rename_user("acct-plain2", "acct-plain2"));
    const auto empty = run_in_child([] { return rename_user("acct-plain2", ""); });
    EXPECT_TRUE(empty.exited_with(1));
    EXPECT_EQ("Error: empty User or NewUser\n", empty.err);
}

// The crontab copy is made in /tmp. A /tmp that takes none or only part of
// it (a tmpfs of one page, full or empty, and a crontab of two pages whose
// last line crosses the second page) ends the rename with the file and the
// cause, before the crontab or the user is changed.
TEST_F(Accounts, RenameUserChangesNothingWhenTheCrontabCopyDoesNotFit)
{
    add_user("acct-full", 61021, "/home/acct-full");
    std::string crontab;
    // Each line is 100 bytes with its newline, so 82 of them make 8200 bytes: the last one begins
    // at 8100 and runs past 8192, the end of the second page.
    for (int line = 0; line < 82; ++line) {
        std::string entry = "* * * * * /bin/echo " + std::to_string(line) + " ";
        crontab += entry + std::string(99 - entry.size(), 'x') + "\n";
    }
    write_file("/var/tmp/acct-crontab", crontab);
    ASSERT_EQ(0, shell("crontab -u acct-full /var/tmp/acct-crontab"));

    // A filler of 4096 bytes takes the only page of the file system; with 0 the first page of the
    // copy still fits and the second fails.
    const struct {
        const char *title;
        size_t filler;
    } cases[] = {
        {"no room at all", 4096},
        {"room for the first page only", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // Covers the sandbox's /tmp for this case only; what was there before is hidden until the
        // unmount.
        ASSERT_EQ(0, mount("tmpfs", "/tmp", "tmpfs", 0, "size=4k,mode=1777"));
        if (c.filler > 0)
            write_file("/tmp/filler", std::string(c.filler, 'f'));
        const auto run = run_in_child([] { return rename_user("acct-full", "acct-full2"); });
        // The names are collected now because the files vanish with the unmount.
        DIR *tmp = opendir("/tmp");
        std::vector<std::string> names;
        while (struct dirent *entry = tmp == nullptr ? nullptr : readdir(tmp))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        if (tmp != nullptr)
            closedir(tmp);
        // Comes before the checks, so that a failed one cannot leave the tiny file system over
        // /tmp. MNT_DETACH works even while something still holds a file open there.
        umount2("/tmp", MNT_DETACH);

        EXPECT_TRUE(run.exited_with(1)) << run.status;
        // Position 0 means the report starts with this text; the rest of the name is chosen at run
        // time and so is not compared.
        EXPECT_EQ(0u, run.err.find("ERROR: Unable to create temp file '/tmp/crontab-tmp-")) << run.err;
        EXPECT_NE(std::string::npos, run.err.find("System error 28: No space left on device")) << run.err;
        EXPECT_EQ(c.filler > 0 ? std::vector<std::string>{"filler"} : std::vector<std::string>{}, names)
            << "the incomplete copy is removed";
        EXPECT_EQ(61021, uid_of("acct-full"));
        EXPECT_EQ(-1, uid_of("acct-full2"));
        // The crontab must still be whole and under the old name, byte for byte.
        ASSERT_EQ(0, shell("crontab -l -u acct-full > /var/tmp/acct-listing"));
        EXPECT_EQ(crontab, read_file("/var/tmp/acct-listing"));
    }
}

// ------------------------------------------------------ adding, deleting --

TEST_F(Accounts, AddSystemUserGivesTheHomeToTheUserAndOxaserv)
{
    // With no parent the user gets a uid of its own, and 0 as last argument has the home made and
    // handed over, which the checks below follow: owner the user, group oxaserv, mode 0750.
    ASSERT_EQ(0, add_system_user("acct-add", "/var/www/vhosts/acct-add.test", nullptr, 0));
    struct passwd *entry = getpwnam("acct-add");
    ASSERT_NE(nullptr, entry);
    EXPECT_GE(entry->pw_uid, 10000u);
    EXPECT_EQ(gid_of_group("oxacln"), static_cast<long>(entry->pw_gid));
    EXPECT_STREQ("/bin/false", entry->pw_shell);
    EXPECT_STREQ("/var/www/vhosts/acct-add.test", entry->pw_dir);
    struct stat status {};
    ASSERT_EQ(0, stat("/var/www/vhosts/acct-add.test", &status));
    EXPECT_EQ(entry->pw_uid, status.st_uid);
    EXPECT_EQ(gid_of_group("oxaserv"), static_cast<long>(status.st_gid));
    EXPECT_EQ(0750u, status.st_mode & 07777);

    // With a parent the new user shares its uid, and 1 as last argument leaves the home alone.
    ASSERT_EQ(0, add_system_user("acct-sub", "/var/www/vhosts/acct-add.test/sub", "acct-add", 1));
    EXPECT_EQ(uid_of("acct-add"), uid_of("acct-sub"));
    EXPECT_FALSE(exists("/var/www/vhosts/acct-add.test/sub")) << "home setup skipped";

    struct Case {
        const char *user;
        const char *parent;
        std::string message;
    };
    // These refusals return -1 instead of ending the process, so the child turns that into 7. No
    // acct-x may be left behind by a call that failed.
    for (const Case &c : {Case{"", nullptr, "Error: empty User\n"}, Case{"acct-x", "", "Error: empty ParentUser\n"},
                          Case{"acct-x", "nosuchuser", "User nosuchuser not found\n"}}) {
        const auto run = run_in_child([&] { return add_system_user(c.user, "/var/www/vhosts/x", c.parent, 0) == -1 ? 7 : 0; });
        EXPECT_TRUE(run.exited_with(7)) << c.message;
        EXPECT_EQ(c.message, run.err);
        EXPECT_EQ(-1, uid_of("acct-x"));
    }
}

TEST_F(Accounts, AddSystemUserHandsNothingToRootWithoutOxaserv)
{
    // Removes the group that the home is to be given to, so that the lookup of it fails.
    ASSERT_EQ(0, shell("groupdel oxaserv"));
    const auto run = run_in_child([] {
        return add_system_user("acct-nogroup", "/var/www/vhosts/acct-nogroup.test", nullptr, 0) == -1 ? 7 : 0;
    });
    // Put back before the results are checked, since a failed assertion would otherwise leave the
    // later tests without the group.
    ASSERT_EQ(0, shell("groupadd oxaserv"));
    EXPECT_TRUE(run.exited_with(7));
    EXPECT_EQ("getgrnam(oxaserv): no such group\n", run.err);
    struct stat status {};
    ASSERT_EQ(0, stat("/var/www/vhosts/acct-nogroup.test", &status));
    EXPECT_EQ(0u, status.st_uid);
    EXPECT_EQ(0755u, status.st_mode & 07777) << "left as made, not given to the root group as the user's";
}

TEST_F(Accounts, AddSystemUserRefusesALinkAtTheHomePath)
{
    // A directory of root's with mode 0700, so that a change of owner, group or mode through the
    // link would show.
    ASSERT_EQ(0, mkdir("/var/tmp/acct-elsewhere", 0700));
    ASSERT_EQ(0, symlink("/var/tmp/acct-elsewhere", "/var/www/vhosts/acct-linkhome.test"));
    // The refusal is a return value of -1, not an exit, and its message appears on both streams.
    const auto run = run_in_child([] {
        return add_system_user("acct-linkhome", "/var/www/vhosts/acct-linkhome.test", nullptr, 0) == -1 ? 7 : 0;
    });
    EXPECT_TRUE(run.exited_with(7));
    // A link opened as a directory without being followed is not one.
    const std::string message = "ERROR: unable to chown /var/www/vhosts/acct-linkhome.test: Not a directory\n"
                                "\nSystem error 20: Not a directory\n";
    EXPECT_EQ(message, run.err);
    EXPECT_EQ(message, run.out);
    struct stat status {};
    // stat is given the target's own path, because what matters is whether the call reached
    // through the link.
    ASSERT_EQ(0, stat("/var/tmp/acct-elsewhere", &status));
    EXPECT_EQ(0u, status.st_uid) << "the link's target is not given to the user";
    EXPECT_EQ(0u, status.st_gid);
    EXPECT_EQ(0700u, status.st_mode & 07777);
}

TEST_F(Accounts, DeleteSystemUserRemovesEverythingOfTheUser)
{
    ASSERT_EQ(0, add_system_user("acct-del", "/var/www/vhosts/acct-del.test", nullptr, 0));
    // The uid was chosen by the system and not from the fixed range, so it is looked up before the
    // session is closed.
    SKIP_IF_UID_BUSY(uid_of("acct-del"));
    write_file("/var/www/vhosts/acct-del.test/index.html", "hi");
    // The user stands between two other names, which shows that only its own line is taken out.
    write_file("/etc/ftpusers", "other\nacct-del\nmore\n");
    write_file("/var/mail/acct-del", "mail");
    write_file("/var/tmp/acct-crontab", "* * * * * /bin/true\n");
    ASSERT_EQ(0, shell("crontab -u acct-del /var/tmp/acct-crontab"));

    EXPECT_EQ(0, delete_system_user("acct-del", "/var/www/vhosts/acct-del.test", 0));
    EXPECT_EQ(-1, uid_of("acct-del"));
    EXPECT_FALSE(exists("/var/www/vhosts/acct-del.test"));
    EXPECT_EQ("other\nmore\n", read_file("/etc/ftpusers"));
    EXPECT_FALSE(exists("/var/mail/acct-del"));
    EXPECT_FALSE(exists("/var/spool/cron/crontabs/acct-del"));

    // An unknown user counts as already deleted, and the directory named with it is kept.
    EXPECT_EQ(0, delete_system_user("nosuchuser", "/var/www/vhosts", 0));
    EXPECT_TRUE(exists("/var/www/vhosts"));
    const auto empty = run_in_child([] { return delete_system_user(nullptr, "/x", 0); });
    EXPECT_TRUE(empty.exited_with(1));
    EXPECT_EQ("Error: empty user\n", empty.err);
}

// The panel configuration is read once per process: a case with a hosting
// root of its own writes it into /etc/oxa/oxa.conf and runs the deletion in
// a fresh process, this program started with --delete-system-user (see
// main), then puts the file back.
class HostingRoot {
public:
    explicit HostingRoot(const std::string &root) : original_(read_file(kConf))
    {
        std::istringstream lines(original_);
        std::string line, text;
        // The compared prefix is 15 bytes, the 14 of the key and its tab, so a longer key with the
        // same beginning is left alone. A file without the key is written back with no hosting
        // root changed.
        while (std::getline(lines, line))
            text += (line.compare(0, 15, "HTTPD_VHOSTS_D\t") == 0 ? "HTTPD_VHOSTS_D\t" + root : line) + "\n";
        write_file(kConf, text);
    }
    // Restores the file at the end of the scope, also when an assertion or a skip leaves it early.
    ~HostingRoot() { write_file(kConf, original_); }

    // delete_system_user(user, home, keep_home) in a fresh process: its result.
    static int delete_user(const char *user, const char *home, int keep_home)
    {
        char self[4096];
        // readlink writes no terminator, so one byte is held back for it.
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            return -1;
        self[length] = '\0';
        // The words are joined without quotes, so user and home must be non-empty and free of
        // blanks and shell characters. An empty one would change the number of arguments that main
        // looks for.
        return shell(std::string(self) + " --delete-system-user " + user + " " + home + " " +
                     std::to_string(keep_home));
    }

private:
    static constexpr const char *kConf = "/etc/oxa/oxa.conf";
    std::string original_;
};

TEST_F(Accounts, DeleteSystemUserRemovesOnlyHomesInsideTheHostingRoots)
{
    struct Case {
        const char *user;
        const char *home;
        int keep_home;
        const char *hosting_root;
        bool kept;
    };
    ASSERT_EQ(1, mkdir_p("/srv/acct-srvroot"));
    // In turn: a home outside the roots, one to be kept on request, the hosting root itself, one
    // under /home although the hosting root lies elsewhere, one inside a configured root, and one
    // with "/" as the root, which does not open the whole file system to removal.
    for (const Case &c : {Case{"acct-keep1", "/var/tmp/acct-keep1", 0, "/var/www/vhosts", true},
                          Case{"acct-keep2", "/home/acct-keep2", 1, "/var/www/vhosts", true},
                          Case{"acct-keep3", "/var/www/vhosts", 0, "/var/www/vhosts", true},
                          Case{"acct-gone", "/home/acct-gone", 0, "/var/www/vhosts", false},
                          Case{"acct-srvroot", "/srv/acct-srvroot/home", 0, "/srv/acct-srvroot", false},
                          Case{"acct-victim", "/srv/victim", 0, "/", true}}) {
        // Home setup is skipped and the directory made here, with a marker file in it, so that a
        // removal of the contents alone would be noticed too.
        ASSERT_EQ(0, add_system_user(c.user, c.home, nullptr, 1));
        ASSERT_EQ(1, mkdir_p(c.home));
        write_file(std::string(c.home) + "/kept", "");
        SKIP_IF_UID_BUSY(uid_of(c.user));
        {
            // The block bounds the changed configuration: it is back in place before the checks
            // and before the next case.
            HostingRoot root(c.hosting_root);
            EXPECT_EQ(0, HostingRoot::delete_user(c.user, c.home, c.keep_home)) << c.home;
        }
        EXPECT_EQ(-1, uid_of(c.user));
        EXPECT_EQ(c.kept, exists(std::string(c.home) + "/kept")) << c.home;
        EXPECT_EQ(c.kept, exists(c.home)) << c.home;
    }
}

TEST_F(Accounts, DeleteSystemUserRemovesTheHomeItFoundInside)
{
    // A home named through a link, with a slash at its end: the directory
    // found inside /home is the one removed; one found elsewhere is kept.
    ASSERT_EQ(1, mkdir_p("/home/acct-real-home"));
    write_file("/home/acct-real-home/kept", "");
    ASSERT_EQ(0, symlink("/home/acct-real-home", "/home/acct-linked-home"));
    ASSERT_EQ(1, mkdir_p("/var/tmp/acct-outer-home"));
    write_file("/var/tmp/acct-outer-home/kept", "");
    ASSERT_EQ(0, symlink("/var/tmp/acct-outer-home", "/home/acct-outer-link"));
    struct Case {
        const char *user;
        const char *home;
        const char *directory;
        bool kept;
    };
    // Both homes are links inside /home. The first leads to a directory that is also inside and
    // goes; the second leads to /var/tmp and its target stays. The field directory names the
    // target, which is what gets checked.
    for (const Case &c : {Case{"acct-linked", "/home/acct-linked-home/", "/home/acct-real-home", false},
                          Case{"acct-outer", "/home/acct-outer-link/", "/var/tmp/acct-outer-home", true}}) {
        ASSERT_EQ(0, add_system_user(c.user, c.home, nullptr, 1));
        SKIP_IF_UID_BUSY(uid_of(c.user));
        EXPECT_EQ(0, delete_system_user(c.user, c.home, 0));
        EXPECT_EQ(-1, uid_of(c.user));
        EXPECT_EQ(c.kept, exists(std::string(c.directory) + "/kept")) << c.home;
        EXPECT_EQ(c.kept, exists(c.directory)) << c.home;
    }
}

// --------------------------------------------------------- groups, shells --

TEST_F(Accounts, MkGroupWritesTheGroupsThatConcernTheUser)
{
    add_user("acct-member", 61014, "/home/acct-member");
    ASSERT_EQ(0, shell("usermod -a -G nofiles,mailman acct-member"));
    const long gid = gid_of_group("popuser");

    // A file in memory takes the output, so nothing has to be cleaned up on disk.
    const int output = memfd_create("groups", 0);
    ASSERT_EQ(0, mk_group("acct-member", static_cast<int>(gid), output));
    std::string expected;
    std::ifstream groups("/etc/group");
    std::string line;
    // Works out the expected text from /etc/group itself, in the order of the file: oxaserv, gid
    // 0, the gid passed in, and each group that lists the user.
    while (std::getline(groups, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, ':'))
            fields.push_back(field);
        // A line with no members, such as "a:x:5:", splits into only three fields; this adds the
        // empty fourth one that is read next.
        fields.resize(4);
        // Commas at both ends let the first and last member match like the others, and keep
        // "acct-member2" from passing for "acct-member".
        const std::string members = "," + fields[3] + ",";
        if (fields[0] == "oxaserv" || fields[2] == "0" || fields[2] == std::to_string(gid) ||
            members.find(",acct-member,") != std::string::npos)
            expected += line + "\n";
    }
    EXPECT_EQ(expected, halvo_test::read_whole_descriptor(output));
    EXPECT_NE(std::string::npos, expected.find("nofiles:")) << "the user's groups are in the case";
    close(output);
}

TEST_F(Accounts, FindLoginShellTakesAnExecutableRegularFile)
{
    // mkdtemp writes the chosen name into this text, so it must be an array and not a literal.
    char pattern[] = "/var/tmp/shells.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string root = pattern;
    ASSERT_EQ(1, mkdir_p((root + "/bin").c_str()));
    EXPECT_EQ(nullptr, find_login_shell(root.c_str()));
    write_file(root + "/bin/sh", "", 0755);
    // The result is the path as seen from inside the root, without the root in front.
    EXPECT_STREQ("/bin/sh", find_login_shell(root.c_str()));
    write_file(root + "/bin/bash", "", 0644);
    EXPECT_STREQ("/bin/sh", find_login_shell(root.c_str())) << "bash without the execute bit";
    chmod((root + "/bin/bash").c_str(), 0755);
    // Once both can be run, bash is preferred to sh.
    EXPECT_STREQ("/bin/bash", find_login_shell(root.c_str()));
    remove_tree(root.c_str(), 1);
}

}  // namespace

// "--delete-system-user USER HOME KEEP_HOME" runs that one deletion in this
// fresh process (see HostingRoot); anything else runs the tests.
int main(int argc, char **argv)
{
    // Decided before the test framework starts, so the child process does this one deletion and
    // hands back its result as exit status.
    if (argc == 5 && std::string(argv[1]) == "--delete-system-user")
        return halvo::statusOfRun([&] { return delete_system_user(argv[2], argv[3], atoi(argv[4])); });
    // Takes the framework's own options out of argv, so it has to come before the tests are run.
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
