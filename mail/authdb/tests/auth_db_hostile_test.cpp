// passwd.db changed and created by root while user postfix, who may write
// the spool directory on a host laid out before (postfix:postfix 0770, as
// each case lays it out again), works against it: postfix renames a file of its own
// over the names root uses at each step of a change, and root must still
// publish only the file it made, never touch what postfix planted, and
// never wait for it. passwd.db and its key are made with their final owners
// and modes, and a set-up killed half-way is completed by the next.

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/authdb/auth_db.h"
#include "tests/support/authdb_support.h"
#include "tests/support/panel_db_support.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/proc_locks.h"

namespace {

const std::string kSpoolDir = "/var/spool/postfix/halvo";
const std::string kSpoolDb = kSpoolDir + "/passwd.db";
const std::string kSpoolKey = kSpoolDir + "/passwd_db_key";
const std::string kPoplock = kSpoolDir + "/poplock.db";
const std::string kWorkDir = kSpoolDir + "/passwd.db.work";

using authdb_test::file_content;
using authdb_test::inode_of;

// "uid:gid mode links" of what is at path, not following a link.
std::string owners_of(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    const char *type = S_ISREG(status.st_mode) ? "" : S_ISDIR(status.st_mode) ? " directory" : " other";
    return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " + mode + " " +
           std::to_string(status.st_nlink) + type;
}

std::string ids(uid_t uid, gid_t gid, const char *mode, const char *links)
{
    return std::to_string(uid) + ":" + std::to_string(gid) + " " + mode + " " + links;
}

const passwd &postfix_account()
{
    static const passwd *account = getpwnam("postfix");
    return *account;
}

// The swapper (name_swapper.cpp), started as root; it becomes postfix.
class Swapper {
public:
    bool start(const std::vector<std::string> &arguments)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        std::vector<char *> argv{const_cast<char *>(HALVO_NAME_SWAPPER)};
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        output_ = fdopen(out[0], "r");
        char line[64];
        unsigned long long inode = 0;
        if (pid_ <= 0 || output_ == nullptr || fgets(line, sizeof line, output_) == nullptr ||
            sscanf(line, "ready %llu", &inode) != 1)
            return false;
        planted_ = static_cast<ino_t>(inode);
        return true;
    }

    // The inode of the thing it renames.
    ino_t planted() const { return planted_; }

    // Stops it, and removes its thing when it did not rename it: whether it
    // swapped.
    bool stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            unlink((kSpoolDir + "/.swapper-" + std::to_string(pid_)).c_str());
            pid_ = -1;
        }
        std::string rest;
        char line[64];
        while (output_ != nullptr && fgets(line, sizeof line, output_) != nullptr)
            rest += line;
        if (output_ != nullptr)
            fclose(output_);
        output_ = nullptr;
        return rest == "swapped\n";
    }

    ~Swapper() { stop(); }

private:
    pid_t pid_ = -1;
    FILE *output_ = nullptr;
    ino_t planted_ = 0;
};

// Runs change in a child (root, as the commands run): its exit status (0 for
// a change that gave 0), or "waits" when it blocked in an open, after which
// it is killed.
std::string run_change(const std::function<int()> &change)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(change() == 0 ? 0 : 1);
    int status = 0;
    const bool ended = halvo::testing::endsOrWaits(
        child,
        [child] {
            const long call = halvo::testing::waitingSyscall(child);
            return call == SYS_openat || call == SYS_open;
        },
        &status);
    if (!ended) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return "waits";
    }
    return WIFEXITED(status) ? std::to_string(WEXITSTATUS(status)) : "killed";
}

class AuthDbHostileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("HALVO_SANDBOX"), nullptr) << "run inside tests/sandbox/run";
        ASSERT_NE(getpwnam("postfix"), nullptr);
        ASSERT_NO_FATAL_FAILURE(reset());
    }

    // A new passwd.db with two users, and another file of the directory that
    // postfix may link: the POP locks table, postfix:popuser 0460 as the
    // set-up leaves it.
    void reset()
    {
        unlink((kSpoolDir + "/passwd.db.new").c_str());
        ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
        ASSERT_EQ(0, auth_db_set_user_password("info", "example.com", "before", 0));
        ASSERT_EQ(0, auth_db_set_user_password("other", "example.com", "untouched", 0));
        ASSERT_EQ(0, chown(kSpoolDir.c_str(), postfix_account().pw_uid, postfix_account().pw_gid));
        ASSERT_EQ(0, chmod(kSpoolDir.c_str(), 0770));
        const group *popuser = getgrnam("popuser");
        ASSERT_NE(popuser, nullptr);
        unlink(kPoplock.c_str());
        std::ofstream(kPoplock) << "the POP locks";
        ASSERT_EQ(0, chown(kPoplock.c_str(), postfix_account().pw_uid, popuser->gr_gid));
        ASSERT_EQ(0, chmod(kPoplock.c_str(), 0460));
        poplock_ = owners_of(kPoplock);
    }

    void TearDown() override
    {
        unlink(kPoplock.c_str());
        unlink((kSpoolDir + "/passwd.db.new").c_str());
    }

    std::string poplock_;
};

// At each step of a change (right after the copy is created, while SQLite
// works on it, between its sync and its rename), postfix renames each kind
// of thing of its own over the copy's name. Root's change still ends 0 with
// the new password in passwd.db, which is root's file postfix:root 0460
// with one link; the planted things are neither renamed into place nor
// changed, and root never waits on a FIFO.
TEST_F(AuthDbHostileTest, AChangePublishesOnlyTheCopyRootMade)
{
    const struct {
        const char *step;
        const char *event;
        const char *count;
    } steps[] = {
        {"after the copy's creation", "create", "1"},
        {"while SQLite works on the copy", "open", "2"},
        {"between the copy's sync and its rename", "close-nowrite", "1"},
    };
    const char *plants[] = {"sqlite", "fifo", "link"};
    const std::string published = ids(postfix_account().pw_uid, 0, "0460", "1");
    // Each case a few rounds: the swapper acts as soon as inotify tells it,
    // while root goes on.
    unsigned round = 0;
    for (const auto &step : steps)
        for (const char *plant : plants)
            for (int attempt = 0; attempt < 8; ++attempt) {
                const std::string password = "changed-" + std::to_string(++round);
                SCOPED_TRACE(std::string(step.step) + ", " + plant + ", " + password);
                ASSERT_NO_FATAL_FAILURE(reset());
                Swapper swapper;
                ASSERT_TRUE(swapper.start(
                    {"postfix", kSpoolDir, "passwd.db.new", step.event, step.count, plant, kPoplock}));
                EXPECT_EQ("0", run_change([&] {
                              return auth_db_set_user_password("info", "example.com", password.c_str(), 0);
                          }));
                swapper.stop();
                // What is at the name first: a FIFO there would hold the
                // readers below.
                const std::string layout = owners_of(kSpoolDb);
                EXPECT_EQ(published, layout);
                EXPECT_NE(swapper.planted(), inode_of(kSpoolDb)) << "postfix's thing is passwd.db";
                if (layout.find("other") == std::string::npos) {
                    EXPECT_EQ("1 info@example.com|" + password + "|0\n",
                              authdb_test::storedPassword("info@example.com"));
                    EXPECT_EQ("1 other@example.com|untouched|0\n",
                              authdb_test::storedPassword("other@example.com"));
                }
                EXPECT_EQ(poplock_, owners_of(kPoplock));
                EXPECT_EQ("the POP locks", file_content(kPoplock));
            }
}

// A FIFO that postfix puts under passwd.db's name or its journal's holds no
// root command: the change and a reader fail at once, as they fail on a
// database they cannot open.
TEST_F(AuthDbHostileTest, AFifoUnderTheDatabasesNamesHoldsNoCommand)
{
    for (const std::string &name : {kSpoolDb + "-journal", kSpoolDb}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(reset());
        const pid_t planter = fork();
        if (planter == 0) {
            if (setgid(postfix_account().pw_gid) != 0 || setuid(postfix_account().pw_uid) != 0)
                _exit(2);
            const std::string own = kSpoolDir + "/.fifo";
            _exit(mkfifo(own.c_str(), 0644) == 0 && rename(own.c_str(), name.c_str()) == 0 ? 0 : 1);
        }
        ASSERT_EQ(0, halvo::testing::exitStatusOf(planter));
        EXPECT_EQ("1", run_change([] { return auth_db_set_user_password("info", "example.com", "changed", 0); }));
        EXPECT_EQ("1", run_change([] { return auth_db_has_user("info", "example.com") == 1 ? 0 : 1; }));
        unlink(name.c_str());
    }
}

// A work directory that postfix made under root's name is refused: the
// change fails as a change that cannot make its copy fails, writes nothing
// there, and passwd.db stays as it was.
TEST_F(AuthDbHostileTest, AWorkDirectoryOfAnotherUserIsRefused)
{
    std::filesystem::remove_all(kWorkDir);
    const std::string before = file_content(kSpoolDb);
    const pid_t planter = fork();
    if (planter == 0) {
        if (setgid(postfix_account().pw_gid) != 0 || setuid(postfix_account().pw_uid) != 0)
            _exit(2);
        _exit(mkdir(kWorkDir.c_str(), 0777) == 0 && chmod(kWorkDir.c_str(), 0777) == 0 ? 0 : 1);
    }
    ASSERT_EQ(0, halvo::testing::exitStatusOf(planter));
    paneldb_test::LogCapture log;
    EXPECT_EQ(-1, auth_db_set_user_password("info", "example.com", "changed", 0));
    EXPECT_EQ("3 Unable to create " + kWorkDir + ": Operation not permitted\n", log.text());
    EXPECT_EQ(before, file_content(kSpoolDb));
    EXPECT_EQ("1 info@example.com|before|0\n", authdb_test::storedPassword("info@example.com"));
    EXPECT_EQ(ids(postfix_account().pw_uid, postfix_account().pw_gid, "0777", "2 directory"), owners_of(kWorkDir));
    EXPECT_EQ(0, rmdir(kWorkDir.c_str())) << "the directory stays empty";
}

}  // namespace
