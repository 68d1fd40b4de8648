// The self-removing temporary file.

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors/SystemError.h"
#include "foundation/files/TmpFile.h"
#include "tests/support/files_test_support.h"

using files_test::ScratchDir;
using files_test::exists;
using files_test::read_file;

namespace {

TEST(TmpFile, IsNamedAfterThePrefixCreatedPrivateAndRemovedAtTheEnd)
{
    ScratchDir dir;
    const std::string prefix = dir / "master.cf";
    std::string path;
    {
        halvo::TmpFile file(prefix, true);
        path = file.path();
        // mkstemp() fills in six characters after the prefix, so the name is exactly that much
        // longer.
        ASSERT_EQ(path.size(), prefix.size() + 6);
        EXPECT_EQ(path.compare(0, prefix.size(), prefix), 0);
        // mkstemp's letters may include an X; all six X would mean no
        // letters were filled in.
        EXPECT_NE(path.substr(prefix.size()), "XXXXXX") << path;
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The mask drops the file type and keeps the permission and special bits.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_TRUE(file.autoclean());
        file << "smtp inet n - n - - smtpd\n";
        EXPECT_TRUE(file.good());
    }
    EXPECT_FALSE(exists(path));
}

TEST(TmpFile, KeptFileIsClosedWithEverythingWritten)
{
    ScratchDir dir;
    // These 5011 bytes end in a short tail, so text left behind in a stream buffer would show up
    // as missing in the comparison.
    const std::string text = std::string(5000, 'm') + "\nlast line\n";
    std::string path;
    {
        halvo::TmpFile file(dir / "master.cf", true);
        path = file.path();
        file << text;
        // Only clears the removal at the end; the content is read after the scope closes, once the
        // destructor has written out what was buffered.
        file.autoclean(false);
        EXPECT_FALSE(file.autoclean());
    }
    EXPECT_EQ(read_file(path), text);
}

// A kept file whose buffered text cannot be written out is not left for the
// caller to rename over its target. The full file system is a one-page
// tmpfs, mounted in the test's private mount namespace.
TEST(TmpFile, KeptFileThatCannotBeWrittenOutIsRemoved)
{
    ScratchDir dir;
    const std::string full = dir / "full";
    ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfile-test", full.c_str(), "tmpfs", 0, "size=4k"), 0) << strerror(errno);
    const int filler = open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string page(4096, 'f');
    // The filler takes the single 4096-byte page, and the one-byte write after it must fail, which
    // proves that the file system is full.
    const ssize_t written = write(filler, page.data(), page.size());
    const ssize_t more = write(filler, "f", 1);
    // Copied at once, because close() may change errno.
    const int more_errno = errno;
    close(filler);
    std::string path;
    testing::internal::CaptureStderr();
    {
        // An empty file needs no data page, so it can still be created here. The short line then
        // waits in the buffer, and the failure appears only when it is written out.
        halvo::TmpFile file(full + "/master.cf", true);
        path = file.path();
        file << "smtp inet n - n - - smtpd\n";
        file.autoclean(false);
    }
    const std::string printed = testing::internal::GetCapturedStderr();
    // Looked up before the unmount, after which the path would be missing whatever the destructor
    // did. The checks on the filler wait until after umount(), since a failing ASSERT returns at
    // once and would leave the file system mounted.
    const bool left = exists(path);
    ASSERT_EQ(umount(full.c_str()), 0);
    ASSERT_EQ(written, 4096);
    ASSERT_EQ(more, -1);
    ASSERT_EQ(more_errno, ENOSPC) << "the file system is full";
    EXPECT_EQ(printed, "TmpFile sync failed: No space left on device\n");
    EXPECT_FALSE(left);
}

TEST(TmpFile, TwoFilesOfOnePrefixGetDifferentNames)
{
    ScratchDir dir;
    halvo::TmpFile first(dir / "x");
    // The first object is still alive, so its file exists while the second name is chosen.
    halvo::TmpFile second(dir / "x");
    EXPECT_NE(first.path(), second.path());
}

TEST(TmpFile, FileRemovedBySomeoneElseEndsSilently)
{
    ScratchDir dir;
    testing::internal::CaptureStderr();
    {
        halvo::TmpFile file(dir / "gone");
        file << "data";
        // The destructor then finds nothing to remove and must not report that as an error.
        ASSERT_EQ(unlink(file.path().c_str()), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TmpFile, RemovalFailureIsReportedOnStderr)
{
    ScratchDir dir;
    std::string path;
    testing::internal::CaptureStderr();
    {
        halvo::TmpFile file(dir / "busy");
        path = file.path();
        // A directory in the file's place cannot be unlinked.
        ASSERT_EQ(unlink(path.c_str()), 0);
        // On Linux unlink() refuses a directory with EISDIR, the source of the message expected
        // below.
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TmpFile autoclean failed: Is a directory\n");
    EXPECT_TRUE(exists(path));
}

TEST(TmpFile, UncreatableFileThrowsTheMkstempError)
{
    ScratchDir dir;
    std::string thrown;
    try {
        halvo::TmpFile file(dir / "no/such/dir/x");
    } catch (const halvo::ExSystemError<ENOENT>& e) {
        thrown = e.what();
    }
    EXPECT_EQ(thrown, "mkstemp() failed: : No such file or directory");
}

}  // namespace
