// The locked in-place copy and the atomic copy: content, owner, mode,
// failures and what they leave behind.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/files/file_copy.h"
#include "foundation/files/locked_file.h"
#include "tests/support/AsProgram.h"
#include "tests/support/files_test_support.h"

using files_test::LockHolder;
using files_test::ScratchDir;
using files_test::exists;
using files_test::other_entries;
using files_test::read_file;
using files_test::write_file;

namespace {

// Runs copy_file_locked and copy_file_atomic on real files in a fresh scratch directory per case,
// then checks content, owner, mode and what is left behind. The locked copy writes into the
// existing target, waits for its lock and reports failure by returning 1; the atomic copy puts a
// new file in the target's place and ends the process on failure, so its failures run in a child.
// The tests need root, since they give files away with chown and the lock directory must be
// root's. Two of them move that directory aside for a moment, so nothing else on the host should
// be taking these locks meanwhile. The content is 10005 bytes, shorter than the 20000-byte old
// targets, so a leftover tail would show.
const std::string kContent = std::string(10000, 'k') + "\nend\n";

struct Owner {
    uid_t uid;
    gid_t gid;
};

// A missing account gives uid 0, which the tests reject up front: with root as the expected owner,
// the owner checks could not tell a kept owner from a new file's.
Owner popuser()
{
    const struct passwd* entry = getpwnam("popuser");
    return entry != nullptr ? Owner{entry->pw_uid, entry->pw_gid} : Owner{0, 0};
}

// A failed stat leaves the record zeroed, so a missing file reads as root's with mode 0. The mode
// check beside each owner check catches that.
struct stat status_of(const std::string& path)
{
    struct stat info = {};
    stat(path.c_str(), &info);
    return info;
}

// One row of the table. With target_exists false, target_content and target_mode are ignored and
// the new file should be root's, as the process creating it is.
struct LockedCopyCase {
    const char* what;
    bool target_exists;
    std::string target_content;
    mode_t target_mode;  // of an existing target
    mode_t source_mode;
    mode_t expected_mode;
    bool expected_popuser;  // else root
};

TEST(CopyFileLocked, CopiesContentKeepingAnExistingTargetsOwnerAndMode)
{
    ASSERT_NE(popuser().uid, 0u);
    const LockedCopyCase kCases[] = {
        {"new target takes the source's mode", false, "", 0, 0640, 0640, false},
        {"existing target keeps owner and mode", true, "old\n", 0600, 0644, 0600, true},
        {"longer old content is cut away", true, std::string(20000, 'o'), 0604, 0644, 0604,
         true},
    };
    // With no umask, a new target's mode comes from the copy alone; under 077, for example, the
    // expected 0640 could turn into 0600.
    const mode_t previous = umask(0);
    for (const LockedCopyCase& c : kCases) {
        ScratchDir dir;
        const std::string source = dir / "source";
        const std::string target = dir / "target";
        write_file(source, kContent);
        chmod(source.c_str(), c.source_mode);
        if (c.target_exists) {
            write_file(target, c.target_content);
            chown(target.c_str(), popuser().uid, popuser().gid);
            chmod(target.c_str(), c.target_mode);
        }
        EXPECT_EQ(copy_file_locked(source.c_str(), target.c_str()), 0) << c.what;
        EXPECT_EQ(read_file(target), kContent) << c.what;
        const struct stat info = status_of(target);
        EXPECT_EQ(info.st_mode & 07777, c.expected_mode) << c.what;
        EXPECT_EQ(info.st_uid, c.expected_popuser ? popuser().uid : 0u) << c.what;
        EXPECT_EQ(read_file(source), kContent) << c.what;
    }
    umask(previous);
}

TEST(CopyFileLocked, SameTextsDoNothingAndDashCopiesToStdout)
{
    ScratchDir dir;
    const std::string source = dir / "source";
    write_file(source, kContent);
    // Without its directory no lock file can be opened, so a result of 0 shows that the equal
    // texts were noticed before locking. The result is kept and checked only after the directory
    // is back.
    ASSERT_EQ(rename(LOCK_FILES_DIR, LOCK_FILES_DIR ".away"), 0);
    const int same = copy_file_locked(source.c_str(), source.c_str());
    ASSERT_EQ(rename(LOCK_FILES_DIR ".away", LOCK_FILES_DIR), 0);
    EXPECT_EQ(same, 0) << "no lock is even tried";
    EXPECT_EQ(read_file(source), kContent);

    testing::internal::CaptureStdout();
    const int result = copy_file_locked(source.c_str(), "-");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kContent);
    EXPECT_EQ(result, 0);
}

TEST(CopyFileLocked, SameFileUnderAnotherNameIsLeftWhole)
{
    ScratchDir dir;
    const std::string source = dir / "source";
    write_file(source, kContent);
    const std::string link = dir / "hard-link";
    ASSERT_EQ(::link(source.c_str(), link.c_str()), 0);
    // Both names differ from the source's text but reach the same inode, so comparing texts is not
    // enough here: opening the target with truncation would empty the source before it was read.
    const std::string aliases[] = {dir / "./source", link};
    for (const std::string& alias : aliases) {
        EXPECT_EQ(copy_file_locked(source.c_str(), alias.c_str()), 0) << alias;
        EXPECT_EQ(read_file(source), kContent) << alias;
    }
}

TEST(CopyFileLocked, MissingSourceFailsAndLeavesTheTargetAlone)
{
    ScratchDir dir;
    const std::string source = dir / "missing";
    const std::string target = dir / "target";
    write_file(target, "old\n");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int result = copy_file_locked(source.c_str(), target.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    // Ends the capture; the text is dropped because the expected message is the one on stdout.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Unable to open file " + source +
                       ": No such file or directory\n"
                       "System error 2: No such file or directory\n");
    EXPECT_EQ(read_file(target), "old\n");

    // The lock was released: another copy goes through.
    write_file(source, kContent);
    // A lock left over from the failed copy would block this one even within the same process,
    // since flock treats separately opened descriptors as rivals. The test would then hang rather
    // than fail.
    EXPECT_EQ(copy_file_locked(source.c_str(), target.c_str()), 0);
    EXPECT_EQ(read_file(target), kContent);
}

TEST(CopyFileLocked, LockThatCannotBeTakenFailsTheCopy)
{
    ScratchDir dir;
    const std::string source = dir / "source";
    const std::string target = dir / "target";
    write_file(source, kContent);
    ASSERT_EQ(rename(LOCK_FILES_DIR, LOCK_FILES_DIR ".away"), 0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int result = copy_file_locked(source.c_str(), target.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(rename(LOCK_FILES_DIR ".away", LOCK_FILES_DIR), 0);

    char* lock_path = lock_file_path(target.c_str());
    EXPECT_EQ(result, 1);
    // Two reports in order: the lock code names the lock file, then the copy names the target.
    // Both carry error 2, so errno must survive the first report.
    EXPECT_EQ(out, "Unable to open file \"" + std::string(lock_path) +
                       "\": No such file or directory.\n"
                       "System error 2: No such file or directory\n"
                       "Error occurred while locking the file " + target +
                       "\n\nSystem error 2: No such file or directory\n");
    EXPECT_FALSE(exists(target));
    free(lock_path);
}

TEST(CopyFileLocked, WaitsForTheTargetsLockHeldByAnotherProcess)
{
    ScratchDir dir;
    const std::string source = dir / "source";
    const std::string target = dir / "target";
    const std::string log = dir / "log";
    write_file(source, kContent);
    // The record is never closed by the lambda, so the lock outlasts the call.
    LockHolder holder([&] { return lock_held(lock_file(target.c_str(), 1)); }, log);
    ASSERT_TRUE(holder.held());
    // Must come before the copy, which would otherwise block this thread with nobody left to
    // release the lock.
    holder.release();
    EXPECT_EQ(copy_file_locked(source.c_str(), target.c_str()), 0);
    files_test::append_line(log, "copied");
    EXPECT_EQ(read_file(log), "released\ncopied\n");
    EXPECT_EQ(holder.wait(), 0);
}

TEST(CopyFileAtomic, ReplacesTheTargetWholeWithOwnerGroupAndMode)
{
    ASSERT_NE(popuser().uid, 0u);
    struct AtomicCase {
        const char* what;
        bool target_exists;
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    const AtomicCase kCases[] = {
        {"new key file", false, 0, popuser().gid, 0440},
        {"replaced file", true, popuser().uid, popuser().gid, 0600},
    };
    for (const AtomicCase& c : kCases) {
        ScratchDir dir;
        const std::string source = dir / "source";
        const std::string target = dir / "target";
        write_file(source, kContent);
        // A second name of the old target keeps the old file: it was replaced,
        // not rewritten.
        const std::string keeper = dir / "keeper";
        ino_t old_inode = 0;
        if (c.target_exists) {
            write_file(target, std::string(20000, 'o'));
            // The keeper link holds the old inode in use, so its number cannot be reused for the
            // new file and a differing number proves a replacement.
            old_inode = status_of(target).st_ino;
            ASSERT_EQ(link(target.c_str(), keeper.c_str()), 0);
        }

        EXPECT_EQ(copy_file_atomic(source.c_str(), target.c_str(), c.uid, c.gid, c.mode), 0);
        EXPECT_EQ(read_file(target), kContent) << c.what;
        const struct stat info = status_of(target);
        EXPECT_EQ(info.st_uid, c.uid) << c.what;
        EXPECT_EQ(info.st_gid, c.gid) << c.what;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.what;
        if (c.target_exists) {
            EXPECT_NE(info.st_ino, old_inode) << c.what;
            EXPECT_EQ(read_file(keeper), std::string(20000, 'o')) << c.what;
        }
        // Any temporary file left beside the target would appear in this listing; the keeper is
        // left out so that both rows expect the same names.
        EXPECT_EQ(other_entries(dir.path(), "keeper"), "source\ntarget\n") << c.what;
    }
}

// Each failure ends the process; no partial copy stays under a stray name.
TEST(CopyFileAtomic, FailureEndsTheProcessAndLeavesNoTemporaryFile)
{
    ScratchDir dir;
    const std::string source = dir / "source";
    const std::string missing = dir / "missing";
    const std::string target = dir / "target";
    write_file(source, kContent);

    // The exit happens in a child, so the scratch directory stays for the later cases. The pattern
    // is anchored at both ends and must match the whole of stderr.
    EXPECT_EXIT(halvo::asProgram([&] { copy_file_atomic(missing.c_str(), target.c_str(), 0, 0, 0600); }),
                ::testing::ExitedWithCode(1),
                "^copy_file_atomic\\(" + missing + " -> " + target +
                    "\\): open failed\nSystem error 2: No such file or directory\n$");

    // A directory in the target's place cannot be renamed over.
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    write_file(target + "/inside", "");
    // The rename comes last, when the temporary file is already written, so this case shows that
    // it is removed again.
    EXPECT_EXIT(halvo::asProgram([&] { copy_file_atomic(source.c_str(), target.c_str(), 0, 0, 0600); }),
                ::testing::ExitedWithCode(1),
                "^copy_file_atomic\\(" + source + " -> " + target +
                    "\\): rename failed\nSystem error 21: Is a directory\n$");

    // The target's directory does not exist.
    const std::string nowhere = dir / "no/target";
    // The source exists here, so the failure comes from creating the temporary file, which goes
    // into the target's own directory.
    EXPECT_EXIT(halvo::asProgram([&] { copy_file_atomic(source.c_str(), nowhere.c_str(), 0, 0, 0600); }),
                ::testing::ExitedWithCode(1),
                "^copy_file_atomic\\(" + source + " -> " + nowhere +
                    "\\): mkstemp failed\nSystem error 2: No such file or directory\n$");

    // One listing covers all three failures; target is the directory made above, still in place.
    EXPECT_EQ(other_entries(dir.path(), ""), "source\ntarget\n");
}

}  // namespace
