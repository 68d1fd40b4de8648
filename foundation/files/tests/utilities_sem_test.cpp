// Record locks on "<product root>/var/utilities.sem" (the sandbox's
// configuration puts the product root at /usr/local/oxa).

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/AsProgram.h"
#include "tests/support/files_test_support.h"
#include "foundation/files/utilities_sem.h"

using files_test::LockHolder;
using files_test::ScratchDir;
using files_test::read_file;

namespace {

const char kVarDir[] = "/usr/local/oxa/var";
const char kSemFile[] = "/usr/local/oxa/var/utilities.sem";

// Runs body in a child process; its result is the child's exit status.
int in_child(const std::function<int()>& body)
{
    // The child inherits open descriptors but none of this process's record locks, so it contends
    // like an unrelated process.
    const pid_t pid = fork();
    if (pid == 0) {
        int status = 0;
        halvo::asProgram([&] { status = body(); });
        // _exit skips the exit handlers and stdio buffers copied from the parent, which exit would
        // run and flush a second time.
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which no exit status can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// sem_lock's result as an exit status: 0 taken, 1 held elsewhere.
int try_in_child(long semnum)
{
    return in_child([semnum] { return sem_lock(semnum) == 0 ? 0 : 1; });
}

// The mask drops the file type bits and keeps permissions plus the set-id and sticky bits. If stat
// fails, the zeroed struct gives mode 0.
mode_t mode_of(const char* path)
{
    struct stat info = {};
    stat(path, &info);
    return info.st_mode & 07777;
}

TEST(UtilitiesSem, InitCreatesAMissingVarDirectoryAndTheFile)
{
    // The existing directory is moved aside so that the first open fails with ENOENT and init_sem
    // has to create the path.
    ASSERT_EQ(rename(kVarDir, "/usr/local/oxa/var.away"), 0);
    // Opening in a child leaves sem_fd of the test process at -1, while the directory and file it
    // made remain for inspection.
    const int opened_at_once = in_child([] { return init_sem(); });
    const bool created = std::filesystem::is_directory(kVarDir);
    const mode_t dir_mode = mode_of(kVarDir);
    const mode_t file_mode = mode_of(kSemFile);
    const std::string content = read_file(kSemFile);
    // All results are collected before the directory is swapped back, and the expectations follow
    // the swap.
    std::filesystem::remove_all(kVarDir);
    ASSERT_EQ(rename("/usr/local/oxa/var.away", kVarDir), 0);

    EXPECT_EQ(opened_at_once, 0);
    EXPECT_TRUE(created);
    EXPECT_EQ(dir_mode, 0755u);
    EXPECT_EQ(file_mode, 0600u);
    EXPECT_EQ(content, "");

    // Status 7 stands for a non-zero return, as a fatal exit inside init_sem would end the child
    // with 1.
    EXPECT_EQ(in_child([] { return init_sem() != 0 ? 7 : 0; }), 7) << "the directory exists now";
}

TEST(UtilitiesSem, TwoProcessesContendForOneNumber)
{
    ScratchDir dir;
    const std::string log = dir / "log";
    ASSERT_NE(init_sem(), 0);
    LockHolder holder([] { return sem_lock(5) == 0; }, log);
    ASSERT_TRUE(holder.held());

    EXPECT_EQ(sem_lock(5), -1);
    EXPECT_EQ(sem_lock(6), 0) << "other numbers are independent";
    EXPECT_EQ(sem_lock(6), 0) << "a process may take its own lock again";
    EXPECT_EQ(try_in_child(6), 1);

    holder.release();
    // Blocks until lock 5 is free. The log then has to show the holder's line before this
    // process's own, which proves the order.
    EXPECT_EQ(sem_lock_wait(5), 1);
    files_test::append_line(log, "acquired");
    EXPECT_EQ(read_file(log), "released\nacquired\n");
    EXPECT_EQ(holder.wait(), 0);

    // Lock 5 now belongs to this process, so a child is refused until sem_unlock. Giving up 5 must
    // leave 6 held, because each number is its own byte.
    EXPECT_EQ(try_in_child(5), 1);
    EXPECT_EQ(sem_unlock(5), 1);
    EXPECT_EQ(try_in_child(5), 0);
    EXPECT_EQ(try_in_child(6), 1);

    // Closing the file drops every lock of the process.
    EXPECT_EQ(shutdown_sem(), 0);
    // The child is forked after sem_fd went back to -1, so it must open the file itself before it
    // can try lock 6.
    EXPECT_EQ(in_child([] {
                  init_sem();
                  return sem_lock(6) == 0 ? 0 : 1;
              }),
              0);
}

TEST(UtilitiesSem, NegativeNumbersEndTheProcess)
{
    ASSERT_NE(init_sem(), 0);
    EXPECT_EXIT(halvo::asProgram([&] { sem_lock(-1); }), ::testing::ExitedWithCode(1),
                "^sem_lock\\(\\) failed for semnum -1: semnum must not be negative\n$");
    // The waiting variant reports under the name sem_lock too, so the pattern differs from the
    // previous one only in the number.
    EXPECT_EXIT(halvo::asProgram([&] { sem_lock_wait(-2); }), ::testing::ExitedWithCode(1),
                "^sem_lock\\(\\) failed for semnum -2: semnum must not be negative\n$");
    EXPECT_EXIT(halvo::asProgram([&] { sem_unlock(-3); }), ::testing::ExitedWithCode(1),
                "^sem_unlock\\(\\) failed for semnum -3: semnum must not be negative\n$");
    EXPECT_EQ(shutdown_sem(), 0);
}

TEST(UtilitiesSem, LockWithoutTheFileEndsTheProcess)
{
    // No init_sem comes first, so fcntl gets descriptor -1 and fails with EBADF. Unlike the
    // negative-number reports, errno is still set here, hence the second line with the system
    // error.
    EXPECT_EXIT(halvo::asProgram([&] { sem_lock(1); }), ::testing::ExitedWithCode(1),
                "^sem_lock\\(\\) failed for semnum 1: Bad file descriptor\n"
                "System error 9: Bad file descriptor\n$");
}

}  // namespace
