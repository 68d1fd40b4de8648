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
#include <sys/inotify.h>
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


// A process of user postfix's running body(out), which tells the test what
// it did as lines on out; killed when the test has seen enough.
class PostfixProcess {
public:
    bool start(const std::function<void(FILE *)> &body)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(out[0]);
            if (setgid(postfix_account().pw_gid) != 0 || setuid(postfix_account().pw_uid) != 0)
                _exit(2);
            FILE *lines = fdopen(out[1], "w");
            setvbuf(lines, nullptr, _IOLBF, 0);
            body(lines);
            _exit(0);
        }
        close(out[1]);
        output_ = fdopen(out[0], "r");
        return pid_ > 0 && output_ != nullptr;
    }

    // Its next line, "" once it has ended.
    std::string line()
    {
        char text[128];
        return output_ != nullptr && fgets(text, sizeof text, output_) != nullptr ? text : "";
    }

    // Ends it: the lines it had not told yet.
    std::string stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        std::string rest;
        for (std::string next = line(); !next.empty(); next = line())
            rest += next;
        if (output_ != nullptr)
            fclose(output_);
        output_ = nullptr;
        return rest;
    }

    ~PostfixProcess() { stop(); }

private:
    pid_t pid_ = -1;
    FILE *output_ = nullptr;
};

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

// postfix keeps a descriptor of passwd.db opened with O_PATH, which no
// lease counts, and watches the file through it: when root writes the file
// as the spare of a later change, postfix opens it again read-write through
// /proc and writes the bytes it read first back into it while root works
// on it. The spare is root's own by then: postfix can neither chmod nor
// open it, and both changes are in passwd.db, which stays postfix:root
// 0460.
TEST_F(AuthDbHostileTest, ADescriptorOfTheOwnersNeverOpensTheSpareAgain)
{
    const std::string published = ids(postfix_account().pw_uid, 0, "0460", "1");
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(reset());
        PostfixProcess holder;
        ASSERT_TRUE(holder.start([](FILE *out) {
            const std::string before = file_content(kSpoolDb);
            const int named = open(kSpoolDb.c_str(), O_PATH);
            const std::string own = "/proc/self/fd/" + std::to_string(named);
            const int watch = inotify_init1(IN_CLOEXEC);
            if (named < 0 || before.empty() || watch < 0 || inotify_add_watch(watch, own.c_str(), IN_MODIFY) < 0)
                return;
            fputs("ready\n", out);
            // Only a file that is not passwd.db (yet) is root's work: the
            // database itself is postfix's to write.
            const auto at_name = [named] {
                struct stat held;
                struct stat database;
                return fstat(named, &held) == 0 && stat(kSpoolDb.c_str(), &database) == 0 &&
                       held.st_ino == database.st_ino;
            };
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
                if (at_name())
                    continue;
                // Without waiting, so that its mode is put back at once.
                chmod(own.c_str(), 0660);
                const int file = open(own.c_str(), O_RDWR | O_NONBLOCK);
                chmod(own.c_str(), 0460);
                if (file < 0)
                    continue;
                for (int write = 0; write < 200 && !at_name(); ++write, usleep(500))
                    if (pwrite(file, before.data(), before.size(), 0) < 0 || (write == 0 && fputs("wrote\n", out) < 0))
                        break;
                close(file);
            }
        }));
        ASSERT_EQ("ready\n", holder.line());
        EXPECT_EQ("0", run_change([] { return auth_db_set_user_password("info", "example.com", "first", 0); }));
        EXPECT_EQ(published, owners_of(kSpoolDb));
        EXPECT_EQ("0", run_change([] { return auth_db_set_user_password("other", "example.com", "second", 0); }));
        EXPECT_EQ(published, owners_of(kSpoolDb));
        EXPECT_EQ("", holder.stop());
        EXPECT_EQ("1 info@example.com|first|0\n", authdb_test::storedPassword("info@example.com"));
        EXPECT_EQ("1 other@example.com|second|0\n", authdb_test::storedPassword("other@example.com"));
    }
}

// postfix holds a read lease on passwd.db, taken again on the file at the
// name after every break, while one writer is held inside its change and a
// second one comes: the second waits for the first, both changes are in,
// and passwd.db stays postfix:root 0460 throughout.
TEST_F(AuthDbHostileTest, AReadLeaseOfTheOwnersLetsNoWriterPastAnother)
{
    const std::string published = ids(postfix_account().pw_uid, 0, "0460", "1");
    PostfixProcess holder;
    ASSERT_TRUE(holder.start([](FILE *out) {
        sigset_t broken;
        sigemptyset(&broken);
        sigaddset(&broken, SIGUSR1);
        sigprocmask(SIG_BLOCK, &broken, nullptr);
        const struct timespec tick = {0, 20 * 1000 * 1000};
        for (bool told = false;;) {
            const int file = open(kSpoolDb.c_str(), O_RDONLY);
            if (file >= 0 && fcntl(file, F_SETSIG, SIGUSR1) == 0 && fcntl(file, F_SETLEASE, F_RDLCK) == 0) {
                if (!told)
                    fputs("leased\n", out);
                told = true;
                sigtimedwait(&broken, nullptr, &tick);
                fcntl(file, F_SETLEASE, F_UNLCK);
            }
            if (file >= 0)
                close(file);
        }
    }));
    ASSERT_EQ("leased\n", holder.line());
    int held[2];
    int inside[2];
    ASSERT_EQ(0, pipe(held));
    ASSERT_EQ(0, pipe(inside));
    const pid_t first = fork();
    if (first == 0) {
        AuthDbChangeScope scope;
        char go;
        const bool made = scope.open() && auth_db_set_user_password("other", "example.com", "held", 0) == 0 &&
                          write(inside[1], "i", 1) == 1 && read(held[0], &go, 1) == 1;
        _exit(made && scope.finish() ? 0 : 1);
    }
    close(inside[1]);
    char in = 0;
    ASSERT_EQ(1, read(inside[0], &in, 1));
    EXPECT_EQ(published, owners_of(kSpoolDb));
    const pid_t second = fork();
    if (second == 0)
        _exit(auth_db_set_user_password("info", "example.com", "second", 0) == 0 ? 0 : 1);
    // The second writer is given the time to get past the first.
    usleep(300 * 1000);
    EXPECT_EQ(published, owners_of(kSpoolDb));
    EXPECT_EQ(1, write(held[1], "g", 1));
    EXPECT_EQ(0, halvo::testing::exitStatusOf(first));
    EXPECT_EQ(0, halvo::testing::exitStatusOf(second));
    holder.stop();
    EXPECT_EQ(published, owners_of(kSpoolDb));
    EXPECT_EQ("1 info@example.com|second|0\n", authdb_test::storedPassword("info@example.com"));
    EXPECT_EQ("1 other@example.com|held|0\n", authdb_test::storedPassword("other@example.com"));
    close(held[0]);
    close(held[1]);
    close(inside[0]);
}

// postfix makes passwd.db a sparse file of 1 GiB, or writes 8 MiB past its
// pages: root's change copies the database's pages only, keeps no spare of
// the swelled file, and the next change is as cheap.
TEST_F(AuthDbHostileTest, AFileItsOwnerSwelledIsNotCopiedWhole)
{
    const struct {
        const char *swelling;
        std::function<bool(int)> swell;
    } cases[] = {
        {"sparse", [](int file) { return ftruncate(file, off_t(1) << 30) == 0; }},
        {"written", [](int file) {
             const std::string bytes(8 << 20, 'x');
             return lseek(file, 0, SEEK_END) >= 0 && write(file, bytes.data(), bytes.size()) == ssize_t(bytes.size());
         }},
    };
    const std::string published = ids(postfix_account().pw_uid, 0, "0460", "1");
    for (const auto &swelled : cases) {
        SCOPED_TRACE(swelled.swelling);
        ASSERT_NO_FATAL_FAILURE(reset());
        const off_t size = std::filesystem::file_size(kSpoolDb);
        const pid_t owner = fork();
        if (owner == 0) {
            if (setgid(postfix_account().pw_gid) != 0 || setuid(postfix_account().pw_uid) != 0 ||
                chmod(kSpoolDb.c_str(), 0660) != 0)
                _exit(2);
            const int file = open(kSpoolDb.c_str(), O_WRONLY);
            _exit(file >= 0 && swelled.swell(file) && close(file) == 0 && chmod(kSpoolDb.c_str(), 0460) == 0 ? 0 : 1);
        }
        ASSERT_EQ(0, halvo::testing::exitStatusOf(owner));
        for (const char *password : {"first", "second"}) {
            EXPECT_EQ("0", run_change([password] {
                          return auth_db_set_user_password("info", "example.com", password, 0);
                      }));
            EXPECT_EQ(published, owners_of(kSpoolDb));
            EXPECT_EQ("1 info@example.com|" + std::string(password) + "|0\n",
                      authdb_test::storedPassword("info@example.com"));
            EXPECT_LE(std::filesystem::file_size(kSpoolDb), uintmax_t(size) + 65536);
            for (const auto &entry : std::filesystem::directory_iterator(kWorkDir))
                EXPECT_LE(entry.file_size(), uintmax_t(size) + 65536) << entry.path();
        }
    }
}

}  // namespace
