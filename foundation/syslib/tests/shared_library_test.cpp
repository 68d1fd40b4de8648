// The loader of the libraries opened on first use, and the three tables of
// the library: each finds its library and every function it names.

#include "foundation/syslib/shared_library.h"

#include <string.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "foundation/syslib/crypto_library.h"
#include "foundation/syslib/mariadb_library.h"
#include "foundation/syslib/sqlite_library.h"

namespace {

// The first name, getpid, exists in libc, so the second name or the soname decides each row. The
// middle row is the partial case: one name resolves, the other does not, and the whole load must
// fail.
TEST(SharedLibrary, LoadsAllNamesOrNoneWithTheLoadersReason) {
    const struct Case {
        const char* soname;
        const char* second;
        bool found;
        const char* reason;  // a part of dlerror's text
    } cases[] = {
        {"libc.so.6", "getppid", true, ""},
        {"libc.so.6", "halvo_no_such_function", false, "halvo_no_such_function"},
        {"libhalvo-no-such-library.so.1", "getppid", false, "libhalvo-no-such-library.so.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.second);
        const char* const names[] = {"getpid", c.second};
        // Both slots start non-null, holding the array's own address, so a null found after a
        // failed load was written by the loader and is not left over from here.
        void* slots[2] = {&slots, &slots};
        // The sentinel text shows that a successful load does not write to the error buffer.
        char error[512] = "untouched";
        EXPECT_EQ(c.found, halvo::load_shared_library(c.soname, names, slots, 2, error, sizeof error));
        if (c.found) {
            EXPECT_STREQ("untouched", error);
            // This process already uses libc, so the loader must hand back the same function
            // addresses that the test sees directly.
            EXPECT_EQ(reinterpret_cast<void*>(&getpid), slots[0]);
            EXPECT_EQ(reinterpret_cast<void*>(&getppid), slots[1]);
        } else {
            EXPECT_NE(nullptr, strstr(error, c.reason)) << error;
            // In the row with the unknown function getpid could be resolved, yet its slot must be
            // null too, so a caller never sees a half-filled table.
            EXPECT_EQ(nullptr, slots[0]);
            EXPECT_EQ(nullptr, slots[1]);
        }
    }
}

TEST(SharedLibrary, EachTableOfTheLibraryLoadsAndCalls) {
    const halvo::CryptoLibrary* crypto = halvo::crypto_library();
    // The assertion ends the test on null, since the lines below call through the table; the same
    // holds for the other two.
    ASSERT_NE(nullptr, crypto) << halvo::crypto_library_error();
    EXPECT_STREQ("", halvo::crypto_library_error());
    // A 256-bit key is 32 bytes, and the nested call goes through two loaded pointers.
    EXPECT_EQ(32, crypto->EVP_CIPHER_get_key_length(crypto->EVP_aes_256_cbc()));

    const halvo::MariadbLibrary* mariadb = halvo::mariadb_library();
    ASSERT_NE(nullptr, mariadb) << halvo::mariadb_library_error();
    // Given null, mysql_init allocates the handle itself, so mysql_close must free it. No server
    // is contacted.
    MYSQL* connection = mariadb->mysql_init(nullptr);
    ASSERT_NE(nullptr, connection);
    EXPECT_EQ(0u, mariadb->mysql_errno(connection));
    mariadb->mysql_close(connection);

    const halvo::SqliteLibrary* sqlite = halvo::sqlite_library();
    ASSERT_NE(nullptr, sqlite) << halvo::sqlite_library_error();
    sqlite3* database = nullptr;
    // An in-memory database exercises real calls without leaving a file behind.
    ASSERT_EQ(SQLITE_OK, sqlite->sqlite3_open_v2(":memory:", &database, SQLITE_OPEN_READWRITE, nullptr));
    EXPECT_EQ(SQLITE_OK, sqlite->sqlite3_exec(database, "CREATE TABLE t (x)", nullptr, nullptr, nullptr));
    EXPECT_EQ(SQLITE_OK, sqlite->sqlite3_close(database));
}

}  // namespace
