// File locks: lock names, exclusion within one process and between
// processes, the procedural records and the raising layer over them.

#include <errno.h>
#include <pwd.h>
#include <sys/file.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "foundation/errors/SystemError.h"
#include "foundation/files/FileLock.h"
#include "foundation/files/ScopedFileLock.h"
#include "foundation/files/locked_file.h"
#include "tests/support/files_test_support.h"

using files_test::LockHolder;
using files_test::ScratchDir;
using files_test::read_file;
using files_test::write_file;

namespace {

// The uid and primary gid of a user of the sandbox.
std::pair<uid_t, gid_t> user_ids(const char* name)
{
    const struct passwd* entry = getpwnam(name);
    // Stops the test with the user's name, instead of handing back ids that belong to nobody in
    // particular.
    if (entry == nullptr)
        throw std::runtime_error(std::string("no user ") + name);
    return {entry->pw_uid, entry->pw_gid};
}

// Hexadecimal MD5 digests as md5sum prints them.
struct LockNameCase {
    const char* name;
    const char* expected_path;
};

// The digest covers the bytes of the name and no newline, so equal text is what makes two callers
// share a lock. The file named need not exist, and the empty name has a lock too:
// d41d8cd98f00b204e9800998ecf8427e is the MD5 of no bytes.
const LockNameCase kLockNames[] = {
    {"/etc/postfix/main.cf", "/var/lock/files/7963c3b4b0754641744c1ae241e19575"},
    // No normalisation: a relative spelling and another letter case are other locks.
    {"etc/postfix/main.cf", "/var/lock/files/b820e69dadae9fb6a7c70de489b56fab"},
    {"/etc/postfix/MAIN.cf", "/var/lock/files/c1a7862d9b3b0ec32563634e4a42ba0a"},
    {"/var/spool/postfix/halvo/virtual", "/var/lock/files/80f9bd710c2645679cb572bef22215d2"},
    {"", "/var/lock/files/d41d8cd98f00b204e9800998ecf8427e"},
};

TEST(LockFilePath, IsTheMd5HexOfThePathTextAsGiven)
{
    for (const LockNameCase& c : kLockNames) {
        char* path = lock_file_path(c.name);
        ASSERT_NE(path, nullptr) << c.name;
        EXPECT_EQ(std::string(path), c.expected_path) << c.name;
        // The path is allocated for the caller, who has to free it.
        free(path);
    }
}

TEST(LockFilePath, Md5HexHashesThePrefixFollowedByTheText)
{
    // 32 hexadecimal digits and the terminating null.
    char hex[33];
    EXPECT_EQ(std::string(md5_hex("prefix-", "/etc/postfix/main.cf", hex)),
              "eef4a1836ba5f229fb0c26930b254c25");
    // A null prefix adds nothing, so this is the digest in the lock name of the same path. In the
    // next check a null text counts as empty.
    EXPECT_EQ(std::string(md5_hex(nullptr, "/etc/postfix/main.cf", hex)),
              "7963c3b4b0754641744c1ae241e19575");
    EXPECT_EQ(std::string(md5_hex("", nullptr, hex)), "d41d8cd98f00b204e9800998ecf8427e");
}

// The scratch directory's name is new for each test, so the target's lock name under the shared
// lock directory is new as well. The target itself is not created here; dir must be declared
// before target, which is built from it.
class LockTest : public ::testing::Test {
protected:
    ScratchDir dir;
    const std::string target = dir / "main.cf";
};

TEST_F(LockTest, LockFileIsCreatedWithMode0644AndHeldExclusively)
{
    char* path = lock_file_path(target.c_str());
    // With no umask in force, 0644 can come only from the lock code; under 022 a file created with
    // 0666 would look the same.
    const mode_t previous = umask(0);
    locked_file* lock = lock_file(target.c_str(), 1);
    umask(previous);
    ASSERT_TRUE(lock_held(lock));
    EXPECT_EQ(std::string(lock->path), path);
    struct stat info;
    ASSERT_EQ(stat(path, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // Another opening of the lock file cannot take the lock meanwhile.
    const int other = open(path, O_RDONLY);
    // flock belongs to an opening of the file, not to the process, so a second open in this same
    // process conflicts. Read-only access is enough to ask for an exclusive lock.
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_EQ(close_locked_file(lock), 0);
    // The same descriptor that was refused now gets the lock, which shows that closing the record
    // released it.
    EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    // This descriptor now holds the lock; left open, it would make the waiting lock_file below
    // block for ever.
    close(other);
    EXPECT_EQ(access(path, F_OK), 0) << "the lock file stays";

    // A lock never writes: whatever the file holds stays.
    write_file(path, "left over\n");
    lock = lock_file(target.c_str(), 1);
    ASSERT_TRUE(lock_held(lock));
    EXPECT_EQ(read_file(path), "left over\n");
    close_locked_file(lock);
    free(path);
}

TEST_F(LockTest, LockingTheNamedFileItselfKeepsItsContent)
{
    write_file(target, "keep me\n");
    // The second argument 0 locks the named file itself; 1 locks the file for that name under the
    // lock directory.
    locked_file* lock = lock_file(target.c_str(), 0);
    ASSERT_TRUE(lock_held(lock));
    EXPECT_EQ(std::string(lock->path), target);
    EXPECT_EQ(read_file(target), "keep me\n");
    locked_file* second = try_lock_file(target.c_str(), 0);
    // A busy lock still yields a record, with fd 0 as its mark, and that record has to be closed
    // like a held one.
    EXPECT_EQ(second->fd, 0);
    close_locked_file(second);
    close_locked_file(lock);
    EXPECT_EQ(read_file(target), "keep me\n");
}

TEST_F(LockTest, ProgramStartedUnderTheLockDoesNotKeepIt)
{
    // A daemon started while a lock is held (a service restarted under the
    // main.cf lock, say) must not hold the lock after it is released.
    locked_file* lock = lock_file(target.c_str(), 1);
    ASSERT_TRUE(lock_held(lock));
    // /proc/self names the process that looks it up, so the shell asks about its own descriptor of
    // that number. It must have been closed when the shell was executed, since an inherited copy
    // would keep the flock alive after the parent closes its own.
    const std::string descriptor = "/proc/self/fd/" + std::to_string(lock->fd);
    const std::string command = "test -e " + descriptor + " && echo inherited || echo closed";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    char answer[32] = {};
    ASSERT_NE(fgets(answer, sizeof answer, child), nullptr);
    pclose(child);
    EXPECT_EQ(std::string(answer), "closed\n");
    close_locked_file(lock);
}

TEST_F(LockTest, SecondTryLockInOneProcessFindsTheLockBusyUntilTheFirstIsClosed)
{
    locked_file* first = try_lock_file(target.c_str(), 1);
    ASSERT_TRUE(lock_held(first));
    // Held and busy are separate answers: a record whose open failed carries fd -1, not the busy
    // mark 0.
    EXPECT_FALSE(lock_busy(first));

    locked_file* second = try_lock_file(target.c_str(), 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->fd, 0);
    EXPECT_FALSE(lock_held(second));
    EXPECT_TRUE(lock_busy(second));
    // Closing a busy record succeeds and must not disturb the first holder.
    EXPECT_EQ(close_locked_file(second), 0);

    EXPECT_EQ(close_locked_file(first), 0);
    locked_file* third = try_lock_file(target.c_str(), 1);
    EXPECT_TRUE(lock_held(third));
    close_locked_file(third);

    // A null record is accepted by all three calls: it is not held, it counts as busy, and closing
    // it gives -1.
    EXPECT_FALSE(lock_held(nullptr));
    EXPECT_TRUE(lock_busy(nullptr));
    EXPECT_EQ(close_locked_file(nullptr), -1);
}

TEST_F(LockTest, SecondProcessFailsAtOnceWithTryLockAndWaitsWithLock)
{
    const std::string log = dir / "log";
    // The lambda runs in the forked child, which leaves the record open on purpose; its exit is
    // what frees the lock.
    LockHolder holder([&] { return lock_held(lock_file(target.c_str(), 1)); }, log);
    ASSERT_TRUE(holder.held());

    // The child has not been told to let go yet, so a busy result is certain here and does not
    // depend on timing.
    locked_file* attempt = try_lock_file(target.c_str(), 1);
    EXPECT_EQ(attempt->fd, 0);
    close_locked_file(attempt);

    // Must come before the blocking call, or parent and child would wait for each other. The
    // child's 200 ms pause gives lock_file time to start waiting while the lock is still held.
    holder.release();
    locked_file* lock = lock_file(target.c_str(), 1);
    files_test::append_line(log, "acquired");
    EXPECT_TRUE(lock_held(lock));
    EXPECT_EQ(read_file(log), "released\nacquired\n");
    close_locked_file(lock);
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(LockTest, ClosedStdinDoesNotMakeAHeldLockLookBusy)
{
    const int saved_stdin = dup(STDIN_FILENO);
    // open returns the lowest free descriptor, which is now 0, the value that marks a busy record.
    // The lock code must end up with another number, or its held lock would read as busy.
    close(STDIN_FILENO);
    locked_file* lock = lock_file(target.c_str(), 1);
    // Results are only stored while stdin is closed and are checked after it has been restored, so
    // a failing check cannot leave the process without it.
    const bool held = lock_held(lock);
    locked_file* second = try_lock_file(target.c_str(), 1);
    // This 0 is the busy mark, not a descriptor for stdin.
    const int second_fd = second->fd;
    close_locked_file(second);
    close_locked_file(lock);
    locked_file* after = try_lock_file(target.c_str(), 1);
    const bool free_again = lock_held(after);
    close_locked_file(after);
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);

    EXPECT_TRUE(held);
    EXPECT_EQ(second_fd, 0);
    EXPECT_TRUE(free_again) << "closing the record released the lock";
}

TEST_F(LockTest, ClassBasedLockExcludesProceduralAndOtherClassBasedHolders)
{
    locked_file* handle = nullptr;
    halvo::lock(handle, target, halvo::LOCK_IN_LOCK_DIR, halvo::LOCK_WAIT);
    ASSERT_TRUE(lock_held(handle));

    locked_file* procedural = try_lock_file(target.c_str(), 1);
    EXPECT_EQ(procedural->fd, 0);
    close_locked_file(procedural);

    locked_file* second = nullptr;
    try {
        halvo::lock(second, target, halvo::LOCK_IN_LOCK_DIR, halvo::LOCK_NO_WAIT);
        ADD_FAILURE() << "no exception";
    } catch (const halvo::SystemError& e) {
        // Caught ahead of std::runtime_error, so that a system error which is also a runtime_error
        // does not pass for the plain "already locked" one.
        ADD_FAILURE() << "wrong exception: " << e.what();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "lock(" + target + ") failed: file is already locked");
    }
    // The caller gets a record even though the call threw, and so has to release it.
    ASSERT_NE(second, nullptr) << "the handle is filled before the throw";
    EXPECT_EQ(second->fd, 0);
    EXPECT_EQ(halvo::unlockFile(second), 0);

    EXPECT_EQ(halvo::unlockFile(handle), 0);
    // The variable can be used again once its earlier record is released; the call stores a new
    // one in it.
    halvo::lock(second, target, halvo::LOCK_IN_LOCK_DIR, halvo::LOCK_NO_WAIT);
    EXPECT_TRUE(lock_held(second));
    EXPECT_EQ(halvo::unlockFile(second), 0);
    EXPECT_EQ(halvo::unlockFile(nullptr), -1);
}

TEST_F(LockTest, ClassBasedLockOfTheNamedFileItselfKeepsItsContent)
{
    write_file(target, "keep me\n");
    locked_file* handle = nullptr;
    // Unqualified, with variables as callers write it: std::lock must not
    // be chosen instead.
    using halvo::lock;
    // The std::string argument makes argument-dependent lookup find std::lock too, a template that
    // takes any modifiable variables. Passing variables instead of constants is what brings it
    // into the competition.
    std::string name = target;
    int place = halvo::LOCK_NAMED_FILE;
    int mode = halvo::LOCK_NO_WAIT;
    lock(handle, name, place, mode);
    EXPECT_EQ(std::string(handle->path), target);
    EXPECT_EQ(read_file(target), "keep me\n");
    halvo::unlockFile(handle);
}

TEST_F(LockTest, ClassBasedLockInModeZeroWaitsForAnotherProcess)
{
    const std::string log = dir / "log";
    LockHolder holder([&] { return lock_held(lock_file(target.c_str(), 1)); }, log);
    ASSERT_TRUE(holder.held());
    // Told to go before the blocking call, as in the procedural test. The log order then shows
    // that LOCK_WAIT waited instead of raising.
    holder.release();
    locked_file* handle = nullptr;
    halvo::lock(handle, target, halvo::LOCK_IN_LOCK_DIR, halvo::LOCK_WAIT);
    files_test::append_line(log, "acquired");
    EXPECT_EQ(read_file(log), "released\nacquired\n");
    halvo::unlockFile(handle);
    EXPECT_EQ(holder.wait(), 0);
}

TEST_F(LockTest, ScopedFileLockHoldsTheLockWhileItLives)
{
    {
        // Constructed from the name alone, it must exclude the lock taken under the lock
        // directory, which the procedural attempt checks. The inner block ends its life before the
        // last attempt.
        halvo::ScopedFileLock lock(target);
        locked_file* other = try_lock_file(target.c_str(), 1);
        EXPECT_EQ(other->fd, 0);
        close_locked_file(other);
    }
    locked_file* after = try_lock_file(target.c_str(), 1);
    EXPECT_TRUE(lock_held(after)) << "released when the object ended";
    close_locked_file(after);
}

// What may be found at a lock's name in place of a lock file. A lock must
// neither follow a link nor cut a file short, and keeps only a regular file.
enum class Planted { LINK_TO_VICTIM, LINK_TO_MISSING_FILE, HARD_LINK_TO_VICTIM, OTHER_USERS_FILE, FIFO, DIRECTORY };

struct PlantedCase {
    const char* what;
    Planted planted;
    // False in every row; none of these objects may be accepted as a lock.
    bool held;
    // The error report with "%s" for the lock path, both on stderr and stdout.
    const char* report;
    // What the class-based lock raises.
    const char* thrown;
};

// The reports follow the stage of refusal. Links and the directory fail in opening, so the
// system's error is printed with its number. The hard link, the foreign file and the FIFO get a
// message of the lock code's own without a number, and the class-based lock then raises EPERM's or
// EINVAL's text.
const PlantedCase kPlanted[] = {
    {"a link to the victim", Planted::LINK_TO_VICTIM, false,
     "Unable to open file \"%s\": Too many levels of symbolic links.\n"
     "System error 40: Too many levels of symbolic links\n",
     "lock() failed: Too many levels of symbolic links"},
    {"a link to a missing file", Planted::LINK_TO_MISSING_FILE, false,
     "Unable to open file \"%s\": Too many levels of symbolic links.\n"
     "System error 40: Too many levels of symbolic links\n",
     "lock() failed: Too many levels of symbolic links"},
    // A second name of another file: never locked, never written.
    {"a hard link to the victim", Planted::HARD_LINK_TO_VICTIM, false,
     "Lock file \"%s\" is not root's own file with one link.\n", "lock() failed: Operation not permitted"},
    // Its owner could open it and hold the lock.
    {"another user's file", Planted::OTHER_USERS_FILE, false,
     "Lock file \"%s\" is not root's own file with one link.\n", "lock() failed: Operation not permitted"},
    {"a FIFO", Planted::FIFO, false, "Lock file \"%s\" is not a regular file.\n", "lock() failed: Invalid argument"},
    {"a directory", Planted::DIRECTORY, false,
     "Unable to open file \"%s\": Is a directory.\nSystem error 21: Is a directory\n",
     "lock() failed: Is a directory"},
};

// One way to take a lock: the lock directory's file or the named file itself,
// procedural or class-based.
struct LockTaker {
    const char* what;
    bool in_lock_dir;
    bool class_based;
    // Matters only for a busy lock: a waiting taker must refuse a planted object as promptly as
    // one that does not wait.
    bool wait;
};

// Seven of the eight combinations; the class-based lock of the named file without waiting is not
// among them.
const LockTaker kTakers[] = {
    {"lock_file", true, false, true},
    {"try_lock_file", true, false, false},
    {"lock_file of the named file", false, false, true},
    {"try_lock_file of the named file", false, false, false},
    {"halvo::lock", true, true, true},
    {"halvo::lock without waiting", true, true, false},
    {"halvo::lock of the named file", false, true, true},
};

// Plain text replacement, not printf formatting, so a report without "%s" passes through
// unchanged. The path must not contain "%s", because the search starts over after each
// replacement.
std::string with_path(const char* format, const std::string& path)
{
    std::string text = format;
    for (std::string::size_type at; (at = text.find("%s")) != std::string::npos;)
        text.replace(at, 2, path);
    return text;
}

// The defaults describe an attempt that got nothing and raised nothing; thrown stays empty for the
// procedural takers.
struct TakeOutcome {
    bool held = false;
    std::string thrown;
    std::string out;
    std::string err;
};

TakeOutcome take_and_release(const LockTaker& taker, const std::string& name)
{
    TakeOutcome outcome;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // Stays null if the class-based lock throws before filling it. lock_held and close_locked_file
    // both accept null, so no separate path is needed below.
    locked_file* record = nullptr;
    if (taker.class_based) {
        try {
            halvo::lock(record, name, taker.in_lock_dir ? halvo::LOCK_IN_LOCK_DIR : halvo::LOCK_NAMED_FILE,
                        taker.wait ? halvo::LOCK_WAIT : halvo::LOCK_NO_WAIT);
        } catch (const std::exception& e) {
            // Kept as text so that the refusal can be compared in the caller and the record is
            // still closed.
            outcome.thrown = e.what();
        }
    } else {
        const int use_lock_dir = taker.in_lock_dir ? 1 : 0;
        record = taker.wait ? lock_file(name.c_str(), use_lock_dir) : try_lock_file(name.c_str(), use_lock_dir);
    }
    // Read before closing, since the record cannot be used afterwards.
    outcome.held = lock_held(record);
    // Still inside the captures, so anything printed while closing would also show up in the
    // comparison.
    close_locked_file(record);
    outcome.out = testing::internal::GetCapturedStdout();
    outcome.err = testing::internal::GetCapturedStderr();
    return outcome;
}

// Whether another process could lock the file now (the victim must not be
// left locked by a refused lock).
bool lockable_elsewhere(const std::string& path)
{
    // A new opening conflicts with any other holder, even one in this process, so this one probe
    // stands in for another process. A file that cannot be opened counts as not lockable.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    // Also drops the lock that the probe itself may just have taken.
    close(fd);
    return free;
}

TEST_F(LockTest, PlantedLinksAndFilesThatAreNoRegularFileAreRefusedAndLeftAsTheyAre)
{
    const std::string victim = dir / "victim";
    const std::string missing = dir / "missing";
    for (const LockTaker& taker : kTakers) {
        for (const PlantedCase& c : kPlanted) {
            const std::string label = std::string(taker.what) + ", " + c.what;
            char* lock_path = lock_file_path(target.c_str());
            // The object is planted at exactly the name this taker will open: the digest name
            // under the lock directory, or the target itself.
            const std::string planted = taker.in_lock_dir ? std::string(lock_path) : target;
            free(lock_path);
            // Rewritten in each round, so damage done by one combination is not blamed on the
            // next.
            write_file(victim, "precious\n");
            switch (c.planted) {
            case Planted::LINK_TO_VICTIM:
                ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0) << label;
                break;
            case Planted::LINK_TO_MISSING_FILE:
                ASSERT_EQ(symlink(missing.c_str(), planted.c_str()), 0) << label;
                break;
            case Planted::HARD_LINK_TO_VICTIM:
                // Both names now lead to one file with a link count of 2. A lock or a write
                // through the planted name would therefore act on the victim.
                ASSERT_EQ(link(victim.c_str(), planted.c_str()), 0) << label;
                break;
            case Planted::OTHER_USERS_FILE:
                write_file(planted, "");
                // Created by root and then given away; the file is empty and regular, so ownership
                // is the only ground for refusing it.
                ASSERT_EQ(chown(planted.c_str(), user_ids("nobody").first, 0), 0) << label;
                break;
            case Planted::FIFO:
                // A plain read-only open of a FIFO waits for a writer. There is none, so a taker
                // that opened it that way would hang here.
                ASSERT_EQ(mkfifo(planted.c_str(), 0644), 0) << label;
                break;
            case Planted::DIRECTORY:
                ASSERT_EQ(mkdir(planted.c_str(), 0755), 0) << label;
                break;
            }
            struct stat before;
            // lstat records the planted object itself. The same inode number and mode afterwards
            // show that it was neither replaced nor given other permissions.
            ASSERT_EQ(lstat(planted.c_str(), &before), 0) << label;

            const TakeOutcome outcome = take_and_release(taker, target);

            EXPECT_EQ(c.held, outcome.held) << label;
            const std::string report = with_path(c.report, planted);
            EXPECT_EQ(report, outcome.err) << label;
            EXPECT_EQ(report, outcome.out) << label;
            // The procedural takers report failure only through the record, so nothing may have
            // been thrown.
            EXPECT_EQ(taker.class_based ? c.thrown : "", outcome.thrown) << label;
            EXPECT_EQ("precious\n", read_file(victim)) << label;
            // For the links, a lock left behind by a refused attempt would sit on the victim.
            EXPECT_TRUE(lockable_elsewhere(victim)) << label;
            EXPECT_FALSE(files_test::exists(missing)) << label << ": nothing created behind the link";
            struct stat after;
            ASSERT_EQ(lstat(planted.c_str(), &after), 0) << label;
            EXPECT_EQ(before.st_ino, after.st_ino) << label;
            EXPECT_EQ(before.st_mode, after.st_mode) << label;

            // Clears the name for the next round; a directory needs rmdir. Unlinking a link or the
            // hard link leaves the victim itself in place.
            if (c.planted == Planted::DIRECTORY)
                ASSERT_EQ(rmdir(planted.c_str()), 0) << label;
            else
                ASSERT_EQ(unlink(planted.c_str()), 0) << label;
        }
    }
}

// The library never creates /var/lock/files: without it every lock fails.
TEST_F(LockTest, MissingLockDirectoryFailsWithTheOpenMessage)
{
    ASSERT_EQ(rename(LOCK_FILES_DIR, LOCK_FILES_DIR ".away"), 0);
    char* path = lock_file_path(target.c_str());
    const std::string expected = "Unable to open file \"" + std::string(path) +
                                 "\": No such file or directory.\n"
                                 "System error 2: No such file or directory\n";

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    locked_file* lock = lock_file(target.c_str(), 1);
    // -1 marks a failed open, as opposed to 0 for a busy lock. The record exists in both cases.
    const int fd = lock->fd;
    // Saved at once, because closing the record and ending the captures may change errno.
    const int error = errno;
    close_locked_file(lock);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(err, expected);
    EXPECT_EQ(out, expected);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    locked_file* handle = nullptr;
    std::string thrown;
    try {
        halvo::lock(handle, target, halvo::LOCK_IN_LOCK_DIR, halvo::LOCK_WAIT);
    } catch (const halvo::ExSystemError<ENOENT>& e) {
        thrown = e.what();
    }
    halvo::unlockFile(handle);
    const std::string class_out = testing::internal::GetCapturedStdout();
    const std::string class_err = testing::internal::GetCapturedStderr();

    // Has to be checked before the next line moves the real directory back to this name.
    EXPECT_EQ(access(LOCK_FILES_DIR, F_OK), -1) << "nothing created it";
    ASSERT_EQ(rename(LOCK_FILES_DIR ".away", LOCK_FILES_DIR), 0);
    EXPECT_EQ(thrown, "lock() failed: No such file or directory");
    EXPECT_EQ(class_err, expected);
    EXPECT_EQ(class_out, expected);
    free(path);
}

// The lock directory as the sandbox lays it out (root's, 0700), put back
// after a test changed it.
void restore_lock_directory()
{
    struct stat info;
    // lstat sees a planted link as a link, so the link is removed and not its target. If nothing
    // stands at the name, mkdir alone puts the directory back.
    if (lstat(LOCK_FILES_DIR, &info) == 0 && !S_ISDIR(info.st_mode))
        unlink(LOCK_FILES_DIR);
    // Fails harmlessly when the directory is still there. Its owner and mode are set separately,
    // because mkdir does not change an existing directory.
    mkdir(LOCK_FILES_DIR, 0700);
    chown(LOCK_FILES_DIR, 0, 0);
    chmod(LOCK_FILES_DIR, 0700);
}

// In a child: becomes the user, opens the lock file read-only (flock needs no
// more) and takes its lock without waiting. True when that user holds it.
bool held_by_user(const char* user, const std::string& lock_path)
{
    const std::pair<uid_t, gid_t> ids = user_ids(user);
    // The uid goes last: after giving up root the process may no longer change its groups.
    // Clearing the supplementary groups keeps root's from granting access that the user would not
    // have.
    if (setgroups(0, nullptr) != 0 || setgid(ids.second) != 0 || setuid(ids.first) != 0)
        return false;
    const int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor stays open on purpose; the lock has to last as long as the child that reports
    // it.
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
}

// A lock of main.cf (under the lock directory) and the service actions'
// lock (the named file itself), each left by an older install: the lock
// directory 0755 and the lock file root's 0644 in it.
struct OldLayoutLock {
    const char* what;
    std::string name;
    // Chooses the second argument of lock_file, and whether the name has to be turned into a
    // digest path first.
    bool in_lock_dir;
};

TEST(OtherUsersLocks, NoOtherUserCanHoldRootsLockOnceRootHasLockedInTheOldLayout)
{
    const OldLayoutLock locks[] = {
        {"main.cf's lock", "/etc/postfix/main.cf", true},
        {"the service actions' lock", LOCK_FILES_DIR "/service-actions", false},
    };
    for (const char* user : {"nobody", "postfix", "popuser"}) {
        for (const OldLayoutLock& old : locks) {
            const std::string label = std::string(user) + ", " + old.what;
            // Both branches return allocated memory, so a single free suits either.
            char* path = old.in_lock_dir ? lock_file_path(old.name.c_str()) : strdup(old.name.c_str());
            const std::string lock_path = path;
            free(path);
            // The older directory mode lets any user reach the files inside, which is the
            // precondition for taking root's lock.
            ASSERT_EQ(chmod(LOCK_FILES_DIR, 0755), 0);
            const int made = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(made, 0) << label;
            // Sets 0644 whatever the umask, so the lock file is readable by others, and reading is
            // all that flock needs.
            fchmod(made, 0644);
            close(made);

            // A root program locks and unlocks once.
            locked_file* first = lock_file(old.name.c_str(), old.in_lock_dir ? 1 : 0);
            EXPECT_TRUE(lock_held(first)) << label;
            close_locked_file(first);

            // The child reports "n" when the user cannot open or lock the file. It is never told
            // to release, so the log goes unused and the destructor ends the child.
            LockHolder holder([&] { return held_by_user(user, lock_path); }, "/dev/null");
            EXPECT_FALSE(holder.held()) << label << ": the user holds root's lock";
            // Tried while the child is still alive, so a lock held by the user would show up as
            // busy.
            locked_file* next = try_lock_file(old.name.c_str(), old.in_lock_dir ? 1 : 0);
            EXPECT_TRUE(lock_held(next)) << label << ": root finds its lock taken";
            close_locked_file(next);

            struct stat directory, file;
            ASSERT_EQ(stat(LOCK_FILES_DIR, &directory), 0);
            EXPECT_EQ(directory.st_mode & 07777, 0700u) << label;
            ASSERT_EQ(stat(lock_path.c_str(), &file), 0) << label;
            // The protection comes from the directory alone: the file stays readable, but other
            // users can no longer reach it.
            EXPECT_EQ(file.st_mode & 07777, 0644u) << label << ": the lock file keeps its mode";
            ASSERT_EQ(unlink(lock_path.c_str()), 0) << label;
        }
    }
    restore_lock_directory();
}

// What may stand at /var/lock/files in place of root's own directory. Each
// is refused with its message, left as it is, and no lock file is made in it.
enum class LockDirectory { OTHER_USERS, GROUP_WRITABLE, WORLD_WRITABLE_STICKY, LINK_TO_ROOTS_DIRECTORY };

struct LockDirectoryCase {
    const char* what;
    LockDirectory planted;
    // The error report with "%s" for the lock file's path.
    const char* report;
    // Compared only for the class-based takers; the procedural ones must raise nothing.
    const char* thrown;
};

// Contains no "%s", since it names the directory and not the lock file; with_path returns it
// unchanged.
const char kDirectoryRefused[] = "Lock directory \"" LOCK_FILES_DIR "\" is owned or writable by another user.\n";

// The first three rows are refused for ownership or write permission and give the same message.
// The link is refused although it leads to root's own directory, with "Not a directory" as the
// system's error.
const LockDirectoryCase kLockDirectories[] = {
    {"another user's directory", LockDirectory::OTHER_USERS, kDirectoryRefused,
     "lock() failed: Operation not permitted"},
    {"a directory its group can write", LockDirectory::GROUP_WRITABLE, kDirectoryRefused,
     "lock() failed: Operation not permitted"},
    {"a directory anyone can write", LockDirectory::WORLD_WRITABLE_STICKY, kDirectoryRefused,
     "lock() failed: Operation not permitted"},
    {"a link to root's directory", LockDirectory::LINK_TO_ROOTS_DIRECTORY,
     "Unable to open file \"%s\": Not a directory.\n"
     "System error 20: Not a directory\n",
     "lock() failed: Not a directory"},
};

TEST(LockDirectoryRefusal, DirectoryAnotherUserOwnsOrCanWriteIsRefusedWithItsName)
{
    const std::string aside = LOCK_FILES_DIR ".roots";
    // Inside the lock directory, so that locking a named file also depends on who controls that
    // directory.
    const std::string named = LOCK_FILES_DIR "/named-lock";
    for (const LockTaker& taker : kTakers) {
        for (const LockDirectoryCase& c : kLockDirectories) {
            const std::string label = std::string(taker.what) + ", " + c.what;
            const std::string name = taker.in_lock_dir ? "/etc/postfix/main.cf" : named;
            char* path = taker.in_lock_dir ? lock_file_path(name.c_str()) : strdup(name.c_str());
            const std::string lock_path = path;
            free(path);
            switch (c.planted) {
            case LockDirectory::OTHER_USERS:
                ASSERT_EQ(chown(LOCK_FILES_DIR, user_ids("nobody").first, 0), 0) << label;
                break;
            case LockDirectory::GROUP_WRITABLE:
                // Only the group changes; root remains the owner, so the write bit in 0770 is what
                // must cause the refusal.
                ASSERT_EQ(chown(LOCK_FILES_DIR, 0, user_ids("postfix").second), 0) << label;
                ASSERT_EQ(chmod(LOCK_FILES_DIR, 0770), 0) << label;
                break;
            case LockDirectory::WORLD_WRITABLE_STICKY:
                // The sticky bit stops users from deleting each other's files, but not from
                // creating a lock file first, so it does not make the directory acceptable.
                ASSERT_EQ(chmod(LOCK_FILES_DIR, 01777), 0) << label;
                break;
            case LockDirectory::LINK_TO_ROOTS_DIRECTORY:
                // Root's real directory is moved aside and linked back, which leaves the link
                // itself as the only thing to object to.
                ASSERT_EQ(rename(LOCK_FILES_DIR, aside.c_str()), 0) << label;
                ASSERT_EQ(symlink(aside.c_str(), LOCK_FILES_DIR), 0) << label;
                break;
            }
            struct stat before;
            ASSERT_EQ(lstat(LOCK_FILES_DIR, &before), 0) << label;

            const TakeOutcome outcome = take_and_release(taker, name);

            EXPECT_FALSE(outcome.held) << label;
            const std::string report = with_path(c.report, lock_path);
            EXPECT_EQ(report, outcome.err) << label;
            EXPECT_EQ(report, outcome.out) << label;
            EXPECT_EQ(taker.class_based ? c.thrown : "", outcome.thrown) << label;
            struct stat after;
            ASSERT_EQ(lstat(LOCK_FILES_DIR, &after), 0) << label;
            // lstat again describes what stands at the name, so these checks show that the refused
            // directory was not repaired and the link was not replaced.
            EXPECT_EQ(before.st_mode, after.st_mode) << label;
            EXPECT_EQ(before.st_uid, after.st_uid) << label;
            // The lookup passes through a link at the directory's name, so a lock file made in the
            // directory set aside would be found too.
            EXPECT_FALSE(files_test::exists(lock_path)) << label << ": a lock file was made";

            if (c.planted == LockDirectory::LINK_TO_ROOTS_DIRECTORY) {
                // The link goes first to free the name, and the real directory is moved back
                // before the restore, which would otherwise make a new one.
                ASSERT_EQ(unlink(LOCK_FILES_DIR), 0) << label;
                ASSERT_EQ(rename(aside.c_str(), LOCK_FILES_DIR), 0) << label;
            }
            // Undoes this case's owner, group and mode, so that the next one starts from root's
            // 0700 directory.
            restore_lock_directory();
        }
    }
}

}  // namespace
