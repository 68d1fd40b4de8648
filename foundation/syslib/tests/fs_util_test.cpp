// Directory trees, files, users and groups, as root in the sandbox (the
// scratch trees live under the private /var).

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/owned_fd.h"
#include "tests/support/fs_util_child.h"

namespace {

using halvo_test::run_in_child;

// Runs the directory, file, descriptor and account lookup routines against real entries, mostly in
// a scratch directory that the fixture makes before a test and removes after it. Where output or a
// process exit matters, the call goes through run_in_child, whose result carries the exit status
// and both output streams, and the lambda's return value becomes that status. What happened on
// disk is then read back with lstat, so a link is judged as itself. Several tests share one tree
// with links to a root-owned directory beside it, and check at the end that this directory kept
// its owner and mode. Root is needed because the tests give files away and mount file systems.
struct Ids {
    uid_t uid;
    gid_t gid;
};

// Asks the account database on each call, so no id is written into the tests. EXPECT is used
// because an ASSERT returns without a value; with no such account the failure is recorded and the
// caller goes on with 0/0.
Ids popuser()
{
    struct passwd *entry = getpwnam("popuser");
    EXPECT_NE(nullptr, entry) << "the sandbox has the user popuser";
    return entry == nullptr ? Ids{0, 0} : Ids{entry->pw_uid, entry->pw_gid};
}

// Returns void because the ASSERT macros leave the function with a bare return. A failure in here
// ends this helper and not the test that called it.
void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(descriptor, 0) << path;
    ASSERT_EQ(static_cast<ssize_t>(text.size()), write(descriptor, text.data(), text.size()));
    close(descriptor);
    // The mode given to open is cut by the umask and ignored for a file that already exists, so it
    // is set again here. Under umask 022, for example, a requested 0666 would otherwise end up as
    // 0644.
    ASSERT_EQ(0, chmod(path.c_str(), mode));
}

// Reports the entry at the path itself, so a link shows its own owner and not its target's. If the
// entry is missing, the failure is recorded and the zeroed structure comes back, which reads as
// owner 0 and mode 0.
struct stat lstat_of(const std::string &path)
{
    struct stat status {};
    EXPECT_EQ(0, lstat(path.c_str(), &status)) << path;
    return status;
}

// A link that points nowhere counts as existing, because lstat does not follow it. The removal
// tests depend on this to see whether a link itself is gone.
bool exists(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Gives a marker text for a file that cannot be opened, so that a comparison tells a missing file
// from an empty one. Unlike the two helpers above, it follows links.
std::string read_text(const std::string &path)
{
    std::string text;
    const int descriptor = open(path.c_str(), O_RDONLY);
    if (descriptor < 0)
        return "<missing>";
    char buffer[4096];
    ssize_t length;
    while ((length = read(descriptor, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(length));
    close(descriptor);
    return text;
}

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> entries_of(const std::string &path)
{
    std::vector<std::string> names;
    DIR *directory = opendir(path.c_str());
    // A directory that cannot be opened yields no entries, so the result is an empty list and a
    // comparison with the expected names fails.
    while (struct dirent *entry = directory == nullptr ? nullptr : readdir(directory))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            names.push_back(entry->d_name);
    if (directory != nullptr)
        closedir(directory);
    // readdir gives entries in no promised order, so they are sorted to let tests compare against
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test an empty directory of its own, so names such as "top" or "outside" can be reused
// without tests meeting each other's leftovers.
class FsUtil : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare exact modes of entries made with mkdir and mkfifo, and one checks that
        // this very mask is restored, so it must not depend on the shell that started the run.
        umask(022);
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/var/tmp/fs_util.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
    }
    // Cleans up with one of the routines under test; the 1 asks for the top directory to go as
    // well as what is in it.
    void TearDown() override { remove_tree(root_.c_str(), 1); }

    // A slash at the end of the relative part is kept, which the tests of paths ending in a slash
    // rely on.
    std::string path(const std::string &relative) const { return root_ + "/" + relative; }

    // top/ with file, sub/ with inner, a pipe, and a link "planted" that
    // points at outside/ (a directory with a file, owned by root, 0600).
    void make_tree_with_planted_link()
    {
        ASSERT_EQ(0, mkdir(path("outside").c_str(), 0700));
        write_file(path("outside/secret"), "keep me", 0600);
        ASSERT_EQ(0, mkdir(path("top").c_str(), 0755));
        write_file(path("top/file"), "a");
        ASSERT_EQ(0, mkdir(path("top/sub").c_str(), 0755));
        write_file(path("top/sub/inner"), "bb");
        ASSERT_EQ(0, mkfifo(path("top/sub/pipe").c_str(), 0644));
        ASSERT_EQ(0, symlink(path("outside").c_str(), path("top/planted").c_str()));
        ASSERT_EQ(0, symlink(path("outside/secret").c_str(), path("top/sub/planted-file").c_str()));
    }

    // Expects make_tree_with_planted_link, or the same layout, to have run first. It looks at
    // owner and mode only; tests that also care about the contents read them with read_text.
    void expect_outside_untouched()
    {
        const struct stat directory = lstat_of(path("outside"));
        EXPECT_EQ(0u, directory.st_uid);
        // The mask drops the file type bits and keeps the permission bits along with setuid,
        // setgid and sticky, so a stray special bit fails the comparison too.
        EXPECT_EQ(0700u, directory.st_mode & 07777);
        const struct stat secret = lstat_of(path("outside/secret"));
        EXPECT_EQ(0u, secret.st_uid);
        EXPECT_EQ(0u, secret.st_gid);
        EXPECT_EQ(0600u, secret.st_mode & 07777);
    }

    // The absolute path of the scratch directory, without a slash at its end. Empty until mkdtemp
    // has succeeded.
    std::string root_;
};

TEST_F(FsUtil, MakeDirsOwnedOwnsOnlyWhatItCreates)
{
    const Ids user = popuser();
    ASSERT_EQ(0, mkdir(path("a").c_str(), 0711));
    // Only "a" exists here, so this call has to create two levels, "b" on the way and "c" as the
    // last one.
    ASSERT_EQ(0, make_dirs_owned(path("a/b/c").c_str(), user.uid, user.gid, 01770));

    struct Expected {
        const char *relative;
        uid_t uid;
        mode_t mode;
    };
    // "a" keeps root and 0711 because it was there before. The level made on the way gets the
    // requested 01770 without its sticky bit, so 0770, and only the last level gets the full
    // 01770.
    for (const Expected &expected : {Expected{"a", 0, 0711}, Expected{"a/b", user.uid, 0770},
                                     Expected{"a/b/c", user.uid, 01770}}) {
        const struct stat status = lstat_of(path(expected.relative));
        EXPECT_EQ(expected.uid, status.st_uid) << expected.relative;
        EXPECT_EQ(expected.mode, status.st_mode & 07777) << expected.relative;
    }
    EXPECT_EQ(user.gid, lstat_of(path("a/b/c")).st_gid);
    // umask returns the previous mask while setting the new one, so this one call both checks the
    // mask and leaves it at 022.
    EXPECT_EQ(022u, umask(022)) << "the caller's umask is restored";

    // Existing directories are left as they are.
    ASSERT_EQ(0, chmod(path("a/b").c_str(), 0700));
    // Asks for root and 0755 on a path that is complete already. If the call touched existing
    // levels, the 0700 set just above and the owner given earlier would both be lost.
    ASSERT_EQ(0, make_dirs_owned(path("a/b/c").c_str(), 0, 0, 0755));
    EXPECT_EQ(0700u, lstat_of(path("a/b")).st_mode & 07777);
    EXPECT_EQ(user.uid, lstat_of(path("a/b/c")).st_uid);
}

TEST_F(FsUtil, MakeDirsOwnedEndsTheProcessBelowAFile)
{
    write_file(path("file"), "");
    const std::string target = path("file/sub");
    // The failing call ends its process with status 1 and does not return, so it needs a child;
    // run directly, it would take the whole test program down.
    const auto run = run_in_child([&] { return make_dirs_owned(target.c_str(), 0, 0, 0755); });
    EXPECT_TRUE(run.exited_with(1));
    const std::string message = "Cannot create directory " + target +
                                ": Not a directory\nSystem error 20: Not a directory\n";
    // The same text is expected on both streams, so a change to how errors are printed has to keep
    // the two in step.
    EXPECT_EQ(message, run.err);
    EXPECT_EQ(message, run.out);
}

TEST_F(FsUtil, MkdirPCreatesAllOrTellsWhy)
{
    // This routine returns 1 for success and 0 for failure, the reverse of the 0 and -1 used by
    // most others tested here.
    EXPECT_EQ(1, mkdir_p(path("x/y/z").c_str()));
    EXPECT_EQ(0755u, lstat_of(path("x/y/z")).st_mode & 07777);
    EXPECT_EQ(1, mkdir_p(path("x/y/z/").c_str())) << "existing directories are fine";
    write_file(path("x/file"), "");
    // Cleared first so that the ENOTDIR checked below can only come from the next call.
    errno = 0;
    EXPECT_EQ(0, mkdir_p(path("x/file/deeper").c_str()));
    EXPECT_EQ(ENOTDIR, errno);
}

TEST(FsUtilPaths, ParentDirIsThePathUpToTheLastSlash)
{
    struct Case {
        const char *path;
        const char *parent;
    };
    // Without a slash the whole text comes back, so "x.db" is its own parent. "/x.db" gives an
    // empty text and not "/", and a slash at the end is all that is cut from "a/b/".
    for (const Case &c : {Case{"/var/lib/x.db", "/var/lib"}, Case{"x.db", "x.db"}, Case{"/x.db", ""},
                          Case{"a/b/", "a/b"}}) {
        char *parent = parent_dir(c.path);
        ASSERT_NE(nullptr, parent);
        EXPECT_STREQ(c.parent, parent) << c.path;
        // The result is a fresh allocation that belongs to the caller.
        free(parent);
    }
}

TEST_F(FsUtil, RemoveTreeRemovesLinksNotWhatTheyPointAt)
{
    make_tree_with_planted_link();
    ASSERT_EQ(0, symlink(path("top").c_str(), path("link-to-top").c_str()));

    // A path that is already gone counts as success, so callers need not check for it first.
    EXPECT_EQ(0, remove_tree(path("missing").c_str(), 1));
    EXPECT_EQ(0, remove_tree(path("link-to-top").c_str(), 1));
    EXPECT_FALSE(exists(path("link-to-top")));
    EXPECT_TRUE(exists(path("top/sub/inner"))) << "a link given as the path is removed alone";

    // With 0 as the last argument the directory is emptied but stays, here together with the
    // removal of both planted links.
    EXPECT_EQ(0, remove_tree(path("top").c_str(), 0));
    EXPECT_TRUE(exists(path("top")));
    EXPECT_FALSE(exists(path("top/file")));
    EXPECT_FALSE(exists(path("top/sub")));
    EXPECT_FALSE(exists(path("top/planted")));
    EXPECT_TRUE(exists(path("outside/secret")));
    expect_outside_untouched();

    EXPECT_EQ(0, remove_tree(path("top").c_str(), 1));
    EXPECT_FALSE(exists(path("top")));
    write_file(path("plain"), "x");
    // The 0 protects only a directory given as the path; a plain file named there is removed all
    // the same.
    EXPECT_EQ(0, remove_tree(path("plain").c_str(), 0));
    EXPECT_FALSE(exists(path("plain")));
}

TEST_F(FsUtil, ChownTreeLeavesLinksAndTheirTargetsAlone)
{
    const Ids user = popuser();
    make_tree_with_planted_link();
    // The last argument 0 leaves the top directory itself unchanged, which the list of kept
    // entries below checks.
    ASSERT_EQ(0, chown_tree(path("top").c_str(), user.uid, user.gid, 0));
    for (const char *changed : {"top/file", "top/sub", "top/sub/inner"}) {
        EXPECT_EQ(user.uid, lstat_of(path(changed)).st_uid) << changed;
        EXPECT_EQ(user.gid, lstat_of(path(changed)).st_gid) << changed;
    }
    // Links are skipped, and so is the pipe: in this tree only regular files and directories
    // change owner.
    for (const char *kept : {"top", "top/planted", "top/sub/planted-file", "top/sub/pipe"})
        EXPECT_EQ(0u, lstat_of(path(kept)).st_uid) << kept;
    expect_outside_untouched();

    ASSERT_EQ(0, chown_tree(path("top").c_str(), user.uid, user.gid, 1));
    EXPECT_EQ(user.uid, lstat_of(path("top")).st_uid);
    // When the path is a file it is changed even though the last argument is 0, since that
    // argument only concerns a top directory.
    ASSERT_EQ(0, chown_tree(path("top/file").c_str(), 0, 0, 0)) << "a file given as the path";
    EXPECT_EQ(0u, lstat_of(path("top/file")).st_uid);
}

TEST_F(FsUtil, ChmodTreeLeavesLinksAndTheirTargetsAlone)
{
    make_tree_with_planted_link();
    ASSERT_EQ(0, chmod_tree(path("top").c_str(), 0640, 0750, 0));
    struct Expected {
        const char *relative;
        mode_t mode;
    };
    // Files get the first mode, 0640, and directories the second, 0750. The top keeps 0755 because
    // of the 0 argument, and the pipe keeps the 0644 it was made with.
    for (const Expected &expected : {Expected{"top", 0755}, Expected{"top/file", 0640},
                                     Expected{"top/sub", 0750}, Expected{"top/sub/inner", 0640},
                                     Expected{"top/sub/pipe", 0644}})
        EXPECT_EQ(expected.mode, lstat_of(path(expected.relative)).st_mode & 07777) << expected.relative;
    expect_outside_untouched();

    ASSERT_EQ(0, chmod_tree(path("top").c_str(), 0600, 0700, 1));
    EXPECT_EQ(0700u, lstat_of(path("top")).st_mode & 07777);
    ASSERT_EQ(0, chmod_tree(path("top/file").c_str(), 0604, 0700, 0));
    EXPECT_EQ(0604u, lstat_of(path("top/file")).st_mode & 07777);
    // Does the owner and mode changes in one call: directories get 0711 and files 0644, with the
    // final 1 including the top.
    ASSERT_EQ(0, set_tree_owner_and_mode(path("top").c_str(), popuser().uid, 0, 0644, 0711, 1));
    EXPECT_EQ(0711u, lstat_of(path("top/sub")).st_mode & 07777);
    EXPECT_EQ(popuser().uid, lstat_of(path("top/sub/inner")).st_uid);
}

// The kernel resolves "link/" to the directory the link points at, so even a call that does not
// follow links would reach the target. The tree routines have to deal with the slash themselves
// for the link to be the thing they act on.
TEST_F(FsUtil, APathEndingInASlashNamesTheLinkNotItsTarget)
{
    const Ids user = popuser();
    make_tree_with_planted_link();
    struct Case {
        const char *name;
        std::function<int(const std::string &)> walk;
        // Whether the link should still be there afterwards: the removals take the link away, the
        // owner and mode changes leave it.
        bool link_kept;
    };
    const std::vector<Case> cases = {
        {"remove_tree with the top", [](const std::string &p) { return remove_tree(p.c_str(), 1); }, false},
        {"remove_tree without the top", [](const std::string &p) { return remove_tree(p.c_str(), 0); }, false},
        {"chown_tree", [&](const std::string &p) { return chown_tree(p.c_str(), user.uid, user.gid, 1); }, true},
        {"chmod_tree", [](const std::string &p) { return chmod_tree(p.c_str(), 0666, 0777, 1); }, true},
    };
    for (const Case &c : cases) {
        for (const char *suffix : {"/", "//"}) {
            // The removals delete the link, so it is put back before the next run. Over the eight
            // runs this happens four times: before the second, third and fourth removal and before
            // the first chown_tree.
            if (!exists(path("top/planted"))) {
                ASSERT_EQ(0, symlink(path("outside").c_str(), path("top/planted").c_str()));
            }
            const std::string walked = path("top/planted") + suffix;
            // Adding 7 turns a returned 0 into status 7, so a child that ends early with 0 or 1,
            // or a call that returns -1 and gives 6, cannot pass for success.
            const auto run = run_in_child([&] { return c.walk(walked) + 7; });
            EXPECT_TRUE(run.exited_with(7)) << c.name << suffix;
            EXPECT_EQ("", run.err) << c.name << suffix;
            EXPECT_EQ(c.link_kept, exists(path("top/planted"))) << c.name << suffix;
            EXPECT_TRUE(exists(path("outside/secret"))) << c.name << suffix;
            expect_outside_untouched();
        }
    }

    // A directory named with a slash at its end is walked as itself.
    ASSERT_EQ(0, chown_tree(path("top/").c_str(), user.uid, user.gid, 1));
    EXPECT_EQ(user.uid, lstat_of(path("top")).st_uid);
    EXPECT_EQ(user.uid, lstat_of(path("top/sub/inner")).st_uid);
    ASSERT_EQ(0, chmod_tree(path("top/").c_str(), 0604, 0701, 1));
    EXPECT_EQ(0701u, lstat_of(path("top")).st_mode & 07777);
    EXPECT_EQ(0604u, lstat_of(path("top/file")).st_mode & 07777);
    ASSERT_EQ(0, remove_tree(path("top/").c_str(), 1));
    EXPECT_FALSE(exists(path("top")));
    expect_outside_untouched();
}

// A process holding a write lease on a file makes every open of it for
// reading fail (EWOULDBLOCK) until the lease is broken.
class LeaseHolder {
public:
    // Returns only once the child has said whether it got the lease, so leased() is final from
    // then on. If a pipe cannot be made no child is started, and leased() stays false.
    explicit LeaseHolder(const std::string &file)
    {
        // The child sends its one-byte answer over this pipe. The member pipe works the other way:
        // nothing is ever written to it, and its closing tells the child to stop.
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child must drop its own copy of the write end, or its read below would never see
            // the end of the pipe and the destructor would wait forever.
            close(release_[1]);
            signal(SIGIO, SIG_IGN);  // the break notice must not end the holder
            const int descriptor = open(file.c_str(), O_RDWR);
            // The kernel grants a write lease only while no other descriptor has the file open, so
            // the file must have been closed by whoever wrote it.
            const char byte = descriptor >= 0 && fcntl(descriptor, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
            if (write(ready[1], &byte, 1) != 1)
                _exit(1);
            char ignored;
            // Blocks here, holding the lease, until the parent closes its write end and read
            // returns 0.
            while (read(release_[0], &ignored, 1) > 0) {
            }
            // Leaves without running exit handlers or flushing the output buffers copied from the
            // test program, which would print its pending text twice.
            _exit(0);
        }
        // With this copy closed, a child that dies before answering makes the read below return 0
        // instead of hanging, and the result is "not leased".
        close(ready[1]);
        close(release_[0]);
        char byte = 'n';
        leased_ = read(ready[0], &byte, 1) == 1 && byte == 'y';
        close(ready[0]);
    }
    // Closing the pipe has to come before the wait, as the child only exits once it sees the end
    // of it. Its exit drops the lease, and the wait leaves no zombie behind.
    ~LeaseHolder()
    {
        close(release_[1]);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool leased() const { return leased_; }

private:
    // The -1 values make the destructor's close a harmless failure when the pipes were never
    // created.
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool leased_ = false;
};

TEST_F(FsUtil, ChmodTreeChangesAFileThatCannotBeOpened)
{
    ASSERT_EQ(0, mkdir(path("tree").c_str(), 0755));
    write_file(path("tree/leased"), "held", 0644);
    LeaseHolder holder(path("tree/leased"));
    ASSERT_TRUE(holder.leased()) << "the file system takes leases";
    // Without O_NONBLOCK the open would wait for the lease to be given up; with it the refusal
    // comes at once as EWOULDBLOCK. This shows that the lease really keeps readers out before
    // chmod_tree is tried.
    const int probe = open(path("tree/leased").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LT(probe, 0) << "the lease keeps readers out";
    ASSERT_EQ(EWOULDBLOCK, errno);

    const std::string tree = path("tree"), file = path("tree/leased");
    for (const std::string &walked : {tree, file}) {
        // Each pass uses a mode of its own, so the second cannot succeed on what the first left:
        // 0644 becomes 0640 through the directory, then 0604 when the file is named directly.
        const mode_t mode = walked == tree ? 0640 : 0604;
        const auto run = run_in_child([&] { return chmod_tree(walked.c_str(), mode, 0755, 0) + 7; });
        EXPECT_TRUE(run.exited_with(7)) << walked << ": " << run.err;
        EXPECT_EQ("", run.err) << walked;
        EXPECT_EQ(mode, lstat_of(file).st_mode & 07777) << walked;
    }
}

// While a child keeps swapping a directory of the tree with a symbolic link
// to a directory outside it, the walkers never change or remove anything of
// that directory. A walker may end the process over an entry that changed
// under it; it must never follow the link.
TEST_F(FsUtil, WalkersNeverFollowALinkSwappedInDuringTheWalk)
{
    const Ids user = popuser();
    ASSERT_EQ(0, mkdir(path("outside").c_str(), 0700));
    write_file(path("outside/secret"), "keep me", 0600);
    ASSERT_EQ(0, mkdir(path("outside/sub").c_str(), 0700));
    write_file(path("outside/sub/deep"), "keep me too", 0600);

    // One round may miss the short moment in which a swap matters, so many are run. The deadline
    // bounds the test on a slow machine, where fewer than 150 rounds may be done.
    constexpr int kRounds = 150;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int swaps_seen = 0;
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < deadline; ++round) {
        // A round can leave its tree half changed or half removed, so each one starts with a new
        // name and not with the leftovers of the last.
        const std::string tree = path("tree-" + std::to_string(round));
        ASSERT_EQ(0, mkdir(tree.c_str(), 0755));
        ASSERT_EQ(0, mkdir((tree + "/dir").c_str(), 0755));
        for (const char *name : {"/dir/a", "/dir/b", "/dir/c"})
            write_file(tree + name, "x");
        ASSERT_EQ(0, mkdir((tree + "/dir/deeper").c_str(), 0755));
        write_file(tree + "/dir/deeper/d", "y");
        ASSERT_EQ(0, symlink(path("outside").c_str(), (tree + "/link").c_str()));

        const std::string dir = tree + "/dir", link = tree + "/link";
        // Carries a single byte, sent after the first swap that worked, so that the parent can
        // tell a round with real swapping from one without.
        int counter[2];
        ASSERT_EQ(0, pipe(counter));
        const pid_t swapper = fork();
        if (swapper == 0) {
            close(counter[0]);
            int swaps = 0;
            // The count is a limit in case the kill never comes; the loop normally ends with the
            // SIGKILL sent below.
            for (int i = 0; i < 1000000; ++i) {
                // RENAME_EXCHANGE swaps the two names in one step, so neither is missing in
                // between and a walker finds either the directory or the link. Once a walker has
                // removed one of them the exchange fails, and the loop just tries again.
                if (renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) != 0)
                    continue;
                if (++swaps == 1 && write(counter[1], "s", 1) != 1)
                    _exit(1);
            }
            _exit(0);
        }
        close(counter[1]);
        // The results of the calls are dropped on purpose: under the race any of them may fail,
        // and the round is judged by the state of the outside directory alone.
        const auto run = run_in_child([&] {
            chown_tree(tree.c_str(), user.uid, user.gid, 1);
            chmod_tree(tree.c_str(), 0666, 0777, 1);
            chmod_tree((tree + "/dir/a").c_str(), 0666, 0777, 1);
            // Both names are tried because either one may be the link at the moment of the call.
            for (const std::string &entry : {dir, link}) {
                set_owner_and_mode(entry.c_str(), user.uid, user.gid, 0777);
                make_dir_owned(entry.c_str(), user.uid, user.gid, 0777);
            }
            remove_tree(tree.c_str(), 1);
            return 0;
        });
        // The swapper is stopped and reaped before the pipe is read. Its write end is then closed,
        // so the read gets the byte or the end of the pipe and cannot block, and nothing moves
        // during the checks.
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
        char byte;
        swaps_seen += read(counter[0], &byte, 1) == 1;
        close(counter[0]);
        // Status 0 means the child got through all calls, and 1 that a walker gave up and ended
        // it. Anything else, such as death by a signal, fails the test.
        ASSERT_TRUE(run.exited_with(0) || run.exited_with(1)) << "status " << run.status << ": " << run.err;

        const struct stat directory = lstat_of(path("outside"));
        ASSERT_TRUE(S_ISDIR(directory.st_mode)) << "round " << round;
        ASSERT_EQ(0u, directory.st_uid) << "round " << round;
        ASSERT_EQ(0700u, directory.st_mode & 07777) << "round " << round;
        for (const char *name : {"outside/secret", "outside/sub", "outside/sub/deep"}) {
            const struct stat status = lstat_of(path(name));
            ASSERT_EQ(0u, status.st_uid) << name << ", round " << round;
            ASSERT_EQ(0u, status.st_gid) << name << ", round " << round;
            ASSERT_EQ(std::string(name) == "outside/sub" ? 0700u : 0600u, status.st_mode & 07777)
                << name << ", round " << round;
        }
        ASSERT_EQ("keep me", read_text(path("outside/secret"))) << "round " << round;
        ASSERT_EQ("keep me too", read_text(path("outside/sub/deep"))) << "round " << round;
        // The exact list shows that nothing was removed from the directory and also that nothing
        // was created in it.
        ASSERT_EQ((std::vector<std::string>{"secret", "sub"}), entries_of(path("outside"))) << "round " << round;
    }
    // Counts the rounds with at least one swap. Were it zero, all the checks above would have
    // passed without any race taking place.
    EXPECT_GT(swaps_seen, 0) << "the swapper ran";
}

// Without /proc (a chroot, a minimal container) modes are still set. The
// child over-mounts /proc in a mount namespace of its own.
TEST_F(FsUtil, ModesAreSetWhereProcIsMissing)
{
    const Ids user = popuser();
    make_tree_with_planted_link();
    write_file(path("single"), "", 0600);
    ASSERT_EQ(0, mkdir(path("single-dir").c_str(), 0700));
    const std::string top = path("top"), single = path("single"), single_dir = path("single-dir"),
                      made = path("made"), planted = path("top/sub/planted-file");
    const auto run = run_in_child([&] {
        // The new namespace still shares mount events with the old one where mounts are shared, so
        // the tree is made private first; otherwise the tmpfs could cover /proc for the whole
        // sandbox.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("no-proc", "/proc", "tmpfs", 0, nullptr) != 0)
            return 2;
        // Confirms that /proc is really hidden, as the rest would prove nothing otherwise. Each
        // step has its own status from 2 to 6, so a failing run tells where it stopped.
        if (access("/proc/self/fd", F_OK) == 0)
            return 3;
        if (chmod_tree(top.c_str(), 0640, 0750, 1) != 0 || chmod_tree((top + "/file").c_str(), 0604, 0700, 0) != 0)
            return 4;
        if (set_owner_and_mode(single.c_str(), user.uid, user.gid, 0640) != 0 ||
            set_owner_and_mode(single_dir.c_str(), user.uid, user.gid, 0711) != 0 ||
            make_dir_owned(made.c_str(), user.uid, user.gid, 0770) != 0)
            return 5;
        // The refusal of a link has to work without /proc as well, so success here is a return of
        // -1.
        return set_owner_and_mode(planted.c_str(), user.uid, user.gid, 0666) == -1 ? 0 : 6;
    });
    ASSERT_TRUE(run.exited_with(0)) << "status " << run.status << ": " << run.err;
    // This is the whole of stderr, so it also shows that the earlier successful calls printed
    // nothing.
    EXPECT_EQ("ERROR: " + planted + " is a symbolic link, not changed\n"
              "\nSystem error 40: Too many levels of symbolic links\n",
              run.err);
    struct Expected {
        const char *relative;
        uid_t uid;
        mode_t mode;
    };
    // "top/file" shows 0604 and not 0640 because the second chmod_tree call came after the first.
    // The pipe keeps its 0644, as it does with /proc in place.
    for (const Expected &expected :
         {Expected{"top", 0, 0750}, Expected{"top/file", 0, 0604}, Expected{"top/sub", 0, 0750},
          Expected{"top/sub/inner", 0, 0640}, Expected{"top/sub/pipe", 0, 0644}, Expected{"single", user.uid, 0640},
          Expected{"single-dir", user.uid, 0711}, Expected{"made", user.uid, 0770}}) {
        const struct stat status = lstat_of(path(expected.relative));
        EXPECT_EQ(expected.uid, status.st_uid) << expected.relative;
        EXPECT_EQ(expected.mode, status.st_mode & 07777) << expected.relative;
    }
    expect_outside_untouched();
}

// The routines that change one entry refuse a link at its path, even one
// that points nowhere, and leave what it points at alone.
TEST_F(FsUtil, SingleEntryChangesRefuseALinkAtThePath)
{
    const Ids user = popuser();
    make_tree_with_planted_link();
    // The target does not exist, so a routine that followed this link with a creating open would
    // make "new" in the outside directory, which the loop below looks for.
    ASSERT_EQ(0, symlink(path("outside/new").c_str(), path("dangling").c_str()));
    // What each prints, "%" standing for the path.
    const std::string refused =
        "ERROR: % is a symbolic link, not changed\n\nSystem error 40: Too many levels of symbolic links\n";
    // The tail shared by the two routines that open or create a file, whose messages begin
    // differently from the refusal above.
    const std::string loop =
        ": Too many levels of symbolic links\nSystem error 40: Too many levels of symbolic links\n";
    struct Case {
        const char *name;
        const char *link;
        std::function<int(const char *)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"set_owner_and_mode", "top/sub/planted-file",
         [&](const char *p) { return set_owner_and_mode(p, user.uid, user.gid, 0666); }, refused},
        {"set_owner_and_mode_if_exists", "top/sub/planted-file",
         [&](const char *p) { return set_owner_and_mode_if_exists(p, user.uid, user.gid, 0666); }, refused},
        {"set_owner_and_mode_if_exists, dangling", "dangling",
         [&](const char *p) { return set_owner_and_mode_if_exists(p, user.uid, user.gid, 0666); }, refused},
        {"chown_to_user", "top/sub/planted-file", [](const char *p) { return chown_to_user(p, "popuser", 0666); },
         refused},
        {"make_dir_owned", "top/planted", [&](const char *p) { return make_dir_owned(p, user.uid, user.gid, 0777); },
         refused},
        {"make_dir_owned, dangling", "dangling",
         [&](const char *p) { return make_dir_owned(p, user.uid, user.gid, 0777); }, refused},
        {"create_file", "dangling", [](const char *p) { return create_file(p); }, "Unable to create file %" + loop},
        {"truncate_file", "top/sub/planted-file", [](const char *p) { return truncate_file(p); },
         "Unable to truncate or create file %" + loop},
    };
    for (const Case &c : cases) {
        const std::string link = path(c.link);
        // Status 7 needs both the -1 and ELOOP in errno, so the error number must survive the
        // printing of the message.
        const auto run = run_in_child([&] { return c.change(link.c_str()) == -1 && errno == ELOOP ? 7 : 0; });
        EXPECT_TRUE(run.exited_with(7)) << c.name;
        std::string message = c.message;
        // Each message holds one "%", which is replaced by the full path because the scratch
        // directory has a new name in every run.
        message.replace(message.find('%'), 1, link);
        EXPECT_EQ(message, run.err) << c.name;
        EXPECT_TRUE(S_ISLNK(lstat_of(link).st_mode)) << c.name;
        EXPECT_FALSE(exists(path("outside/new"))) << c.name;
        EXPECT_EQ("keep me", read_text(path("outside/secret"))) << c.name;
        expect_outside_untouched();
    }
}

TEST_F(FsUtil, MakeDirOwnedGivesADirectoryItsOwnerAndExactMode)
{
    const Ids user = popuser();
    ASSERT_EQ(0, mkdir(path("existing").c_str(), 0700));
    // The umask 022 would cut 02770 down to 02750, so the exact mode expected below requires that
    // it is set after the directory is made.
    ASSERT_EQ(0, make_dir_owned(path("new").c_str(), user.uid, user.gid, 02770));
    ASSERT_EQ(0, make_dir_owned(path("existing").c_str(), user.uid, user.gid, 0751));
    for (const auto &expected : {std::make_pair("new", 02770u), std::make_pair("existing", 0751u)}) {
        const struct stat status = lstat_of(path(expected.first));
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << expected.first;
        EXPECT_EQ(user.uid, status.st_uid) << expected.first;
        EXPECT_EQ(user.gid, status.st_gid) << expected.first;
        EXPECT_EQ(expected.second, status.st_mode & 07777) << expected.first << ": the umask does not apply";
    }

    write_file(path("file"), "", 0600);
    const std::string file = path("file");
    // A regular file at the path is an error and is neither replaced nor changed; its owner and
    // its 0600 are checked afterwards.
    const auto run =
        run_in_child([&] { return make_dir_owned(file.c_str(), user.uid, user.gid, 0777) == -1 ? 7 : 0; });
    EXPECT_TRUE(run.exited_with(7));
    EXPECT_EQ("ERROR: Unable to chown " + file + ": Not a directory\n\nSystem error 20: Not a directory\n", run.err);
    EXPECT_EQ(0u, lstat_of(file).st_uid);
    EXPECT_EQ(0600u, lstat_of(file).st_mode & 07777);
}

TEST_F(FsUtil, TreeChangeOfAMissingPathIsReported)
{
    const std::string missing = path("missing");
    // Unlike remove_tree, which takes a missing path as done, changing the owner of one is a
    // failure: it returns -1 and prints the reason on both streams.
    const auto run = run_in_child([&] { return chown_tree(missing.c_str(), 0, 0, 1) == -1 ? 7 : 0; });
    EXPECT_TRUE(run.exited_with(7));
    const std::string message = "Directory entry " + missing +
                                " doesn't exist: No such file or directory\n\nSystem error 2: No such file or directory\n";
    EXPECT_EQ(message, run.err);
    EXPECT_EQ(message, run.out);
}

TEST_F(FsUtil, DirIsInsideComparesRealPaths)
{
    for (const char *directory : {"a", "a/b", "a/bc", "a/b/c"})
        ASSERT_EQ(0, mkdir(path(directory).c_str(), 0755));
    ASSERT_EQ(0, symlink(path("a/b/c").c_str(), path("a/c-link").c_str()));
    write_file(path("a/b/file"), "");
    struct Case {
        const char *inner;
        const char *outer;
        int inside;
    };
    // A directory is not inside itself, and "a/bc" is not inside "a/b" although its text starts
    // the same way. The link "a/c-link" gives 0 even though it points at a directory within "a/b",
    // and a file or a missing path gives 0 too.
    for (const Case &c : {Case{"a/b/c", "a/b", 1}, Case{"a/b/c", "a", 1}, Case{"a/b", "a/b", 0},
                          Case{"a/bc", "a/b", 0}, Case{"a", "a/b", 0}, Case{"a/c-link", "a/b", 0},
                          Case{"a/b/file", "a/b", 0}, Case{"a/missing", "a", 0}})
        EXPECT_EQ(c.inside, dir_is_inside(path(c.inner).c_str(), path(c.outer).c_str()))
            << c.inner << " in " << c.outer;
}

TEST_F(FsUtil, DiskUsageCountsLinksAsLinks)
{
    ASSERT_EQ(0, mkdir(path("d").c_str(), 0755));
    // An empty directory counts for its own size, so the total for a tree includes its top.
    EXPECT_EQ(static_cast<int64_t>(lstat_of(path("d")).st_size), disk_usage(path("d").c_str(), 0));
    EXPECT_EQ(-1, disk_usage(path("missing").c_str(), 0));

    make_tree_with_planted_link();
    // Large enough to stand out: if a link were followed, these 100000 bytes would show up in the
    // totals compared below.
    write_file(path("outside/big"), std::string(100000, 'x'));
    int64_t bytes = 0, blocks = 0;
    for (const char *entry : {"top", "top/file", "top/sub", "top/sub/inner", "top/sub/pipe", "top/planted",
                              "top/sub/planted-file"}) {
        const struct stat status = lstat_of(path(entry));
        bytes += status.st_size;
        // st_blocks is counted in units of 512 bytes whatever the block size of the file system,
        // so 8 blocks stand for 4096 bytes on disk.
        blocks += status.st_blocks * 512;
    }
    EXPECT_EQ(bytes, disk_usage(path("top").c_str(), 0));
    // The last argument selects what is added up: 0 the sizes of the entries, 1 the space
    // allocated for them.
    EXPECT_EQ(blocks, disk_usage(path("top").c_str(), 1));

    // The same from an open directory; a link named there is a link.
    const int directory = open(path("top").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    const int64_t sub = disk_usage(path("top/sub").c_str(), 0);
    EXPECT_EQ(sub, disk_usage_at(directory, "sub", 0));
    // The size of a link is the length of the path stored in it, so this small number shows that
    // the outside directory was not counted.
    EXPECT_EQ(static_cast<int64_t>(lstat_of(path("top/planted")).st_size), disk_usage_at(directory, "planted", 0));
    EXPECT_EQ(-1, disk_usage_at(directory, "missing", 0));
    // The descriptor remains the caller's: three calls have used it by now, and it still has to be
    // closed here.
    close(directory);
}

TEST_F(FsUtil, FindDirEntryNocaseGivesTheEntrysSpelling)
{
    ASSERT_EQ(0, mkdir(path("Maildir").c_str(), 0755));
    write_file(path("README"), "");
    // The found spelling is written over the given name, so this must be a writable array. Only
    // the case of letters differs, so the length fits.
    char name[] = "maildir";
    EXPECT_EQ(0, find_dir_entry_nocase(root_.c_str(), name, S_IFDIR, 1));
    EXPECT_STREQ("Maildir", name);
    char file_name[] = "readme";
    errno = 0;
    // "README" matches by name but is not a directory, and a match of the wrong type counts as no
    // entry at all. With 0 for the type, as in the next search, it is found.
    EXPECT_EQ(-1, find_dir_entry_nocase(root_.c_str(), file_name, S_IFDIR, 1));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_EQ(0, find_dir_entry_nocase(root_.c_str(), file_name, 0, 0));
    EXPECT_STREQ("README", file_name);
}

TEST_F(FsUtil, ReadFirstLineTrimsAndChecksTheBuffer)
{
    write_file(path("line"), "  first line \t\nsecond\n");
    // The first line takes 15 bytes with its blanks and newline, so with the terminator it just
    // fills these 16. The trimmed text needs 11, more than the 8 bytes tried below.
    char buffer[16];
    ASSERT_EQ(0, read_first_line(buffer, sizeof buffer, path("line").c_str()));
    EXPECT_STREQ("first line", buffer);
    const std::string file = path("line");
    const auto run = run_in_child([&] {
        char small[8];
        return read_first_line(small, sizeof small, file.c_str()) == -1 ? 7 : 0;
    });
    EXPECT_TRUE(run.exited_with(7));
    EXPECT_EQ("The buffer too short\n", run.err);
}

TEST_F(FsUtil, ChownToUserRefusesAnUnknownUser)
{
    write_file(path("f"), "");
    // The file is handed to popuser first, so that an unknown name wrongly taken for id 0 would
    // show as a change of owner.
    ASSERT_EQ(0, chown(path("f").c_str(), popuser().uid, popuser().gid));
    const std::string file = path("f");
    const auto run = run_in_child([&] { return chown_to_user(file.c_str(), "nosuchuser", 0600) == -1 ? 7 : 0; });
    EXPECT_TRUE(run.exited_with(7));
    EXPECT_EQ("user nosuchuser not found\n", run.err);
    EXPECT_EQ("user nosuchuser not found\n", run.out);
    EXPECT_EQ(popuser().uid, lstat_of(path("f")).st_uid) << "nothing was handed to root";

    ASSERT_EQ(0, chown_to_user(file.c_str(), "root", 0600));
    EXPECT_EQ(0u, lstat_of(path("f")).st_uid);
    EXPECT_EQ(0600u, lstat_of(path("f")).st_mode & 07777);
}

TEST_F(FsUtil, RemoveFileAndFirstExistingPath)
{
    EXPECT_EQ(0, remove_file(path("missing").c_str()));
    write_file(path("second"), "");
    const std::string missing = path("missing"), second = path("second");
    // The list ends at the null pointer, and the first path that exists is returned through the
    // other argument. Here that is the second one, since the first was never created.
    const char *paths[] = {missing.c_str(), second.c_str(), nullptr};
    const char *found = nullptr;
    EXPECT_EQ(1, first_existing_path(&found, paths));
    EXPECT_EQ(second, found);
    EXPECT_EQ(0, remove_file(second.c_str()));
    // With the only existing file removed, the same list now yields 0.
    EXPECT_EQ(0, first_existing_path(&found, paths));
}

// ---------------------------------------------------------------- users --

struct LookupCase {
    // The result is a long so that ids and the -1 for "none" can be compared in one table.
    std::function<long()> lookup;
    long expected;
    std::string message;  // what it prints, on stderr and on stdout
};

TEST(FsUtilUsers, LookupsTellUnknownNamesFromRoot)
{
    const Ids user = popuser();
    // The plain forms return 0 for an unknown name, which cannot be told from root; the forms
    // ending in _or_none return -1 instead. A 1 as the second argument of user_uid asks for the
    // group id. group_gid_or_none also takes a number as text, and gives 0 without a message for
    // an empty name.
    const std::vector<LookupCase> cases = {
        {[] { return static_cast<long>(user_uid("nosuchuser", 0)); }, 0, ""},
        {[] { return user_uid_or_none("nosuchuser", 0); }, -1, ""},
        {[] { return user_uid_or_none("root", 0); }, 0, ""},
        {[] { return static_cast<long>(user_uid("popuser", 1)); }, static_cast<long>(user.gid), ""},
        {[] { return static_cast<long>(find_user_uid("nosuchuser")); }, 0,
         "Unable to find uid for user nosuchuser: no such user\n"},
        {[] { return find_user_uid_or_none("nosuchuser"); }, -1,
         "Unable to find uid for user nosuchuser: no such user\n"},
        {[] { return find_user_uid_or_none("popuser"); }, static_cast<long>(user.uid), ""},
        {[] { return static_cast<long>(group_gid("nosuchgroup")); }, 0, "getgrnam(nosuchgroup): no such group\n"},
        {[] { return group_gid_or_none("nosuchgroup"); }, -1, "getgrnam(nosuchgroup): no such group\n"},
        {[] { return group_gid_or_none("99999"); }, -1, "getgrgid(99999): no such group\n"},
        {[] { return group_gid_or_none("root"); }, 0, ""},
        {[] { return group_gid_or_none(""); }, 0, ""},
        {[] { return group_gid_or_none("popuser"); }, static_cast<long>(user.gid), ""},
        {[] {
             const std::string digits = std::to_string(popuser().gid);
             return group_gid_or_none(digits.c_str());
         },
         static_cast<long>(user.gid), ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const LookupCase &c = cases[i];
        // Each lookup has a child of its own, so the captured output belongs to that case alone.
        // The index is put into the failure text because the cases have no names.
        const auto run = run_in_child([&] { return c.lookup() == c.expected ? 7 : 0; });
        EXPECT_TRUE(run.exited_with(7)) << "case " << i;
        EXPECT_EQ(c.message, run.err) << "case " << i;
        EXPECT_EQ(c.message, run.out) << "case " << i;
    }
}

TEST(FsUtilUsers, UserIdsAndNames)
{
    uid_t uid = 1;
    gid_t gid = 1;
    char *home = nullptr;
    ASSERT_EQ(0, user_ids("popuser", &uid, &gid, &home));
    EXPECT_EQ(popuser().uid, uid);
    EXPECT_EQ(popuser().gid, gid);
    EXPECT_STREQ("/var/qmail/mailnames", home);
    // The home directory is handed over as an allocation that the caller frees.
    free(home);
    // Each output may be null when the caller only wants to know whether the user exists.
    EXPECT_EQ(0, user_ids("root", nullptr, nullptr, nullptr));
    const auto run = run_in_child([] { return user_ids("nosuchuser", nullptr, nullptr, nullptr) == -1 ? 7 : 0; });
    EXPECT_TRUE(run.exited_with(7));
    EXPECT_EQ("Unable to getpwnam for user nosuchuser\n", run.err);

    EXPECT_STREQ("popuser", user_name_of_uid(popuser().uid));
    // An id without an account comes back as its decimal digits, so the caller has a text to show
    // in either case.
    EXPECT_STREQ("4000123", user_name_of_uid(4000123));
}

// The one walk below a directory: plain components only, no link anywhere,
// whatever the flags of the last component.
TEST_F(FsUtil, OpenBeneathRefusesLinksDotsAndEmptyComponents)
{
    ASSERT_EQ(0, mkdir(path("outside").c_str(), 0700));
    write_file(path("outside/file"), "secret");
    ASSERT_EQ(0, mkdir(path("base").c_str(), 0755));
    ASSERT_EQ(0, mkdir(path("base/a").c_str(), 0755));
    ASSERT_EQ(0, mkdir(path("base/a/b").c_str(), 0755));
    write_file(path("base/a/b/file"), "ok");
    ASSERT_EQ(0, symlink(path("outside").c_str(), path("base/dirlink").c_str()));
    ASSERT_EQ(0, symlink(path("outside/file").c_str(), path("base/a/filelink").c_str()));
    const halvo::OwnedFd base(open(path("base").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(base.ok());
    // The table holds three kinds of refusal. Badly formed paths give EINVAL. A link on the way,
    // or one opened as a directory, gives ENOTDIR. A link as the last component gives ELOOP, even
    // with O_PATH, which could otherwise open the link itself.
    struct Case {
        const char *relative;
        int flags;
        int error;  // 0: opens
    } cases[] = {
        {"a/b/file", O_RDONLY, 0},
        {"a/b", O_RDONLY | O_DIRECTORY, 0},
        {"a/b/new", O_WRONLY | O_CREAT | O_EXCL, 0},
        {"a", O_PATH, 0},
        {"", O_RDONLY, EINVAL},
        {"/a/b/file", O_RDONLY, EINVAL},
        {"a//b/file", O_RDONLY, EINVAL},
        {"a/b/", O_RDONLY | O_DIRECTORY, EINVAL},
        {"./a/b/file", O_RDONLY, EINVAL},
        {"a/./b/file", O_RDONLY, EINVAL},
        {"a/../a/b/file", O_RDONLY, EINVAL},
        {"..", O_RDONLY | O_DIRECTORY, EINVAL},
        {"dirlink/file", O_RDONLY, ENOTDIR},
        {"dirlink", O_RDONLY | O_DIRECTORY, ENOTDIR},
        {"dirlink", O_PATH, ELOOP},
        {"a/filelink", O_RDONLY, ELOOP},
        {"a/filelink", O_WRONLY | O_TRUNC, ELOOP},
        {"a/filelink", O_PATH, ELOOP},
        {"a/b/file/x", O_RDONLY, ENOTDIR},
        {"a/missing/x", O_RDONLY, ENOENT},
    };
    for (const Case &c : cases) {
        errno = 0;
        // The mode 0600 only matters for the case with O_CREAT. The owner closes whatever was
        // opened at the end of each pass.
        halvo::OwnedFd opened(open_beneath(base.get(), c.relative, c.flags, 0600));
        EXPECT_EQ(c.error == 0, opened.ok()) << c.relative;
        if (c.error != 0) {
            EXPECT_EQ(c.error, errno) << c.relative << ": " << strerror(errno);
        }
    }
    const char *last = nullptr;
    // Opens the directory holding the last component and points "last" at its name, so the caller
    // can act on the entry relative to that descriptor, as the fstatat below does.
    const halvo::OwnedFd parent(open_parent_beneath(base.get(), "a/b/file", &last));
    ASSERT_TRUE(parent.ok());
    EXPECT_STREQ("file", last);
    struct stat status;
    EXPECT_EQ(0, fstatat(parent.get(), last, &status, AT_SYMLINK_NOFOLLOW));
    // The case with O_TRUNC on "a/filelink" would have emptied this file had the link been
    // followed.
    EXPECT_EQ("secret", read_text(path("outside/file")));
    EXPECT_EQ((std::vector<std::string>{"file"}), entries_of(path("outside")));
}

// The reporting form of the removal gives up with -1 and the reason, the
// process going on; links are removed as links.
TEST_F(FsUtil, RemoveTreeAtReportsAFailureAndReturns)
{
    ASSERT_EQ(0, mkdir(path("top").c_str(), 0755));
    ASSERT_EQ(0, mkdir(path("top/busy").c_str(), 0755));
    write_file(path("top/file"), "x");
    // This path only serves the messages; what is removed is found through the descriptor and the
    // name "top".
    const std::string shown = path("top");
    const auto run = run_in_child([&] {
        // A directory with a file system mounted on it cannot be removed, which gives a reliable
        // EBUSY even for root. The mount lives in the child's own namespace and is gone when the
        // child ends.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", path("top/busy").c_str(), "tmpfs", 0, nullptr) != 0)
            return 3;
        halvo::OwnedFd parent(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
        const int result = remove_tree_at(parent.get(), "top", shown.c_str(), 1);
        // Saved before the descriptor is closed, so the line printed below can show whether
        // closing changed errno: it would then say -1 instead of 16.
        const int error = errno;
        parent.reset();
        printf("result %d errno %d\n", result, errno == error ? error : -1);
        return 0;
    });
    ASSERT_TRUE(run.exited_with(0)) << run.status << ": " << run.err;
    const std::string message = "Unable to remove dir " + shown + "/busy: Device or resource busy\n\n"
                                "System error 16: Device or resource busy\n";
    EXPECT_EQ(message, run.err);
    // The result line follows the message on stdout, which shows that the process went on after
    // the failure.
    EXPECT_EQ(message + "result -1 errno 16\n", run.out);

    const auto refused = run_in_child([&] {
        const halvo::OwnedFd parent(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
        // The name must be a single component; one with a slash is refused with EINVAL before
        // anything is removed, as the check of "top/busy" below confirms.
        return remove_tree_at(parent.get(), "top/busy", "shown", 1) == -1 && errno == EINVAL ? 0 : 1;
    });
    EXPECT_TRUE(refused.exited_with(0)) << refused.err;
    EXPECT_TRUE(exists(path("top/busy")));

    halvo::OwnedFd parent(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(0, symlink(path("top").c_str(), path("link").c_str()));
    EXPECT_EQ(0, remove_tree_at(parent.get(), "link", "link", 1));
    EXPECT_FALSE(exists(path("link")));
    EXPECT_TRUE(exists(path("top/busy")));
    // No file system is mounted on "busy" here, outside the child's namespace, so the removal that
    // failed there now succeeds. The repeat after it shows that a missing entry counts as success.
    EXPECT_EQ(0, remove_tree_at(parent.get(), "top", "top", 1));
    EXPECT_FALSE(exists(path("top")));
    EXPECT_EQ(0, remove_tree_at(parent.get(), "top", "top", 1));
}

// A tree nested deeper than the process may open descriptors (popuser can
// nest folders in a Maildir at will) is removed whole by both forms, which
// hold a few descriptors however deep the walk goes; a file at the bottom
// and one on each way back up are removed too.
TEST_F(FsUtil, RemovalOfATreeDeeperThanTheDescriptorLimit)
{
    // With 300 levels and a limit of 64 descriptors, a walk that kept one open for each level
    // would run out long before the bottom.
    constexpr int kDepth = 300;
    constexpr rlim_t kDescriptors = 64;
    for (const bool reporting : {false, true}) {
        const std::string top = path(reporting ? "deep-at" : "deep");
        ASSERT_EQ(0, mkdir(top.c_str(), 0755));
        halvo::OwnedFd directory(open(top.c_str(), O_RDONLY | O_DIRECTORY));
        for (int level = 0; level < kDepth; ++level) {
            ASSERT_EQ(0, mkdirat(directory.get(), "d", 0755)) << level;
            const int file = openat(directory.get(), "f", O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(file, 0);
            close(file);
            // The new directory is opened before reset closes the old one, because the argument is
            // evaluated first. Going down by descriptor also keeps the path from growing with the
            // depth.
            directory.reset(openat(directory.get(), "d", O_RDONLY | O_DIRECTORY));
            ASSERT_TRUE(directory.ok()) << level;
        }
        directory.reset();
        const auto run = run_in_child([&] {
            // Set in the child so that the test program keeps its own limit.
            const struct rlimit limit = {kDescriptors, kDescriptors};
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                return 3;
            if (!reporting)
                return remove_tree(top.c_str(), 1);
            const halvo::OwnedFd parent(open(root_.c_str(), O_RDONLY | O_DIRECTORY));
            return remove_tree_at(parent.get(), "deep-at", top.c_str(), 1) == 0 ? 0 : 1;
        });
        EXPECT_TRUE(run.exited_with(0)) << reporting << ": " << run.status << ": " << run.err;
        EXPECT_EQ("", run.err) << reporting;
        EXPECT_FALSE(exists(top)) << reporting;
    }
}

// A failure is reported with the errno it left, after the descriptors of
// the failed step were closed on the way out. Each owner here holds a
// descriptor closed behind its back, so its own close fails (EBADF) and
// would overwrite errno if it did not keep it.
TEST(FsUtilDescriptors, OwnerClosesAndKeepsErrnoForTheReport)
{
    {
        // dup supplies a spare descriptor that can be closed without harm to the test program's
        // own input.
        halvo::OwnedFd owner(dup(0));
        ASSERT_TRUE(owner.ok());
        ::close(owner.get());
        // Set just before the scope ends, so the destructor's failing close is all that runs
        // between here and the check.
        errno = ENOSPC;
    }
    EXPECT_EQ(ENOSPC, errno) << "the destructor's close";

    halvo::OwnedFd first(dup(0));
    const int held = first.get();
    // Moving hands the descriptor over and leaves -1 behind, so only one owner is left to close
    // it.
    halvo::OwnedFd second(std::move(first));
    EXPECT_EQ(-1, first.get());
    EXPECT_EQ(held, second.get());
    // Made before the held descriptor is closed below. dup returns the lowest free number, so in
    // the other order it could get that same number, and the close during the assignment would no
    // longer fail.
    halvo::OwnedFd replacement(dup(0));
    ::close(held);
    errno = EXDEV;
    second = std::move(replacement);
    EXPECT_EQ(EXDEV, errno) << "the close of the descriptor assigned over";
    ::close(second.get());
    errno = EROFS;
    second.reset();
    EXPECT_EQ(EROFS, errno) << "the close of reset";

    halvo::OwnedFd closing(dup(0));
    // The number is kept because the owner gives -1 after reset, and the kernel has to be asked
    // about the descriptor itself.
    const int open_one = closing.get();
    closing.reset();
    EXPECT_EQ(-1, fcntl(open_one, F_GETFD)) << "reset closes";

    // The checked close tells its own failure.
    halvo::OwnedFd checked(dup(0));
    ::close(checked.get());
    // Unlike reset and the destructor, this close reports its failure through its result and
    // errno. It gives the descriptor up even then, so the second call finds nothing to close and
    // returns 0.
    EXPECT_EQ(-1, checked.close());
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, checked.get());
    EXPECT_EQ(0, checked.close());
}

}  // namespace
