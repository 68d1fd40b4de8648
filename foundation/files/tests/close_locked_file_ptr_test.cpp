// The lock-file close through the handle's address, on real lock files.

#include "foundation/files/close_locked_file_ptr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "mail/authdb/cipher/halvo_cipher.h"

namespace {

const char kTarget[] = "/var/spool/postfix/halvo/virtual";

TEST(CloseLockedFilePtr, NullHandlesGiveMinusOne)
{
    EXPECT_EQ(-1, close_locked_file_ptr(nullptr));
    locked_file* none = nullptr;
    EXPECT_EQ(-1, close_locked_file_ptr(&none));
}

TEST(CloseLockedFilePtr, ReleasesTheLockAndLeavesThePointerAsItWas)
{
    locked_file* lock = lock_file(kTarget, 1);
    ASSERT_TRUE(lock_held(lock));
    locked_file* busy = try_lock_file(kTarget, 1);
    EXPECT_TRUE(lock_busy(busy));
    EXPECT_EQ(0, close_locked_file_ptr(&busy));

    locked_file* const address = lock;
    EXPECT_EQ(0, close_locked_file_ptr(&lock));
    EXPECT_EQ(address, lock);

    locked_file* again = try_lock_file(kTarget, 1);
    EXPECT_TRUE(lock_held(again));
    EXPECT_EQ(0, close_locked_file_ptr(&again));
}

TEST(CloseLockedFilePtr, AFailedCloseIsReportedAndGivesMinusOne)
{
    // A descriptor number that is not open: close() fails with EBADF.
    const int unused = 1000;
    ASSERT_EQ(-1, fcntl(unused, F_GETFD));
    locked_file* record = static_cast<locked_file*>(malloc(sizeof(locked_file)));
    record->fd = unused;
    record->path = strdup("/var/lock/files/some-lock");
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, close_locked_file_ptr(&record));
    const std::string printed = testing::internal::GetCapturedStderr();
    const std::string expected =
        std::string("An error occured during closing '/var/lock/files/some-lock' file: ") + strerror(EBADF) + "\n";
    EXPECT_EQ(expected, printed.substr(0, expected.size()));
}

// mxinit's routines unit carries the decipher routine of the cipher library
// for the programs that link it.
TEST(MxinitRoutines, CarryTheDecipherRoutine)
{
    errno = 0;
    EXPECT_EQ(nullptr, halvo_cipher_decrypt(nullptr));
    EXPECT_EQ(EINVAL, errno);
}

}  // namespace
