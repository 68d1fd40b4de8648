// Connecting to the panel database: who connects where, and what a failed
// connection prints (never the password).

#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <string>

#include "foundation/syslib/panel_db.h"
#include "tests/support/panel_db_support.h"

namespace {

using namespace paneldb_test;

// The text the error routine prints for message when it saw errno error.
std::string routine(const std::string &message, int error)
{
    std::string text = message + system_error_suffix(error);
    if (text.empty() || text.back() != '\n')
        text += "\n";
    return text;
}

// utf8mb4, as the tables are: the three-byte utf8 would turn characters
// beyond the Basic Multilingual Plane into "?".
TEST_F(PanelDbTest, ConnectionIsAdminOnOxaWithUtf8mb4Names)
{
    MYSQL *connection = panel_db_connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_STREQ(panel_db_query_value("SELECT CONCAT_WS(' ', CURRENT_USER(), DATABASE(),"
                                      " @@character_set_client, @@character_set_connection,"
                                      " @@character_set_results)",
                                      connection),
                 "admin@localhost oxa utf8mb4 utf8mb4 utf8mb4");
    EXPECT_STREQ(panel_db_query_value("SELECT CONCAT('\xf0\xa0\x80\x80', '.example')", connection),
                 "\xf0\xa0\x80\x80.example");
    mysql_close(connection);
}

TEST_F(PanelDbTest, FailedConnectionsPrintTheReasonButNeverThePassword)
{
    const std::string denied = "Unable to connect to Halvo Database: Access denied for user "
                               "'admin'@'localhost' (using password: YES)";
    const std::string no_socket = "Unable to connect to Halvo Database: Can't connect to local "
                                  "server through socket '/run/mysqld/mysqld.sock' (2)";
    const std::string no_file = std::string("Unable to open admin password file: ") +
                                strerror(ENOENT);
    const char *wrong = "Wr0ng'pass\\word\n";

    struct Case {
        const char *name;
        const char *shadow;  // null: no password file
        bool socket_away;
        std::function<std::string()> call;
        std::string result;
        std::string printed;  // on stderr, and the same on stdout
    };
    auto connect = [] { return text_or_null(panel_db_connection() ? "connected" : nullptr); };
    // An errno left by an earlier call is no reason of the connection's.
    auto connect_after_interruption = [] {
        errno = EINTR;
        return text_or_null(panel_db_connection() ? "connected" : nullptr);
    };
    const std::string empty_file = "Unable to read admin password file: file is empty";
    const Case cases[] = {
        {"wrong password", wrong, false, connect, "null", routine(denied, 0)},
        {"no password file", nullptr, false, connect, "null", routine(no_file, ENOENT)},
        {"empty password file", "", false, connect, "null", routine(empty_file, 0)},
        {"empty password file after an interrupted call", "", false, connect_after_interruption, "null",
         routine(empty_file, 0)},
        {"server socket missing", "sandbox-admin-secret\n", true, connect, "null",
         routine(no_socket, 0)},
        {"try form keeps the reason in the buffer", nullptr, false,
         [] {
             char error[100] = "";
             MYSQL *connection = panel_db_try_connect(error, sizeof error);
             return std::string(connection ? "connected " : "") + error;
         },
         no_file, ""},
        {"lookup without connection", wrong, false,
         [] {
             char **aliases = nullptr;
             int result = get_domain_aliases(nullptr, &aliases, "example.com");
             return std::to_string(result) + " " + list_text(aliases);
         },
         "-1 null",
         routine(denied, 0) + "Unable to get domain aliases from database for: example.com\n"},
        {"escape without connection", wrong, false,
         [] { return text_or_null(panel_db_escape(nullptr, "x")); }, "null",
         routine(denied, 0) + "Unable to connect to mysql database\n"},
        {"value query without connection", wrong, false,
         [] { return text_or_null(get_misc_param("admin_email", nullptr)); }, "null",
         routine(denied, 0) + "Unable to connect to the mysql database\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileContent shadow(kShadow, c.shadow);
        std::unique_ptr<SocketAway> away(c.socket_away ? new SocketAway : nullptr);
        ChildRun run = run_child(Stdin::Waiting, "", c.call);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.err, c.printed);
        EXPECT_EQ(run.out, c.printed);
    }
}

TEST_F(PanelDbTest, PasswordIsReadAnewForEveryConnection)
{
    {
        FileContent shadow(kShadow, "changed\n");
        ChildRun run = run_child(Stdin::Waiting, "", [] {
            MYSQL *connection = panel_db_connection();
            return std::string(connection != nullptr ? "connected" : "refused");
        });
        EXPECT_EQ(run.result, "refused");
    }
    MYSQL *connection = panel_db_connection();
    EXPECT_NE(connection, nullptr);
    mysql_close(connection);
}

TEST_F(PanelDbTest, AdminPasswordIsTheWholeFileWithoutItsLastNewline)
{
    {
        FileContent shadow(kShadow, "first\nsecond\n");
        EXPECT_STREQ(panel_admin_password(), "first\nsecond");
    }
    FileContent shadow(kShadow, nullptr);
    ChildRun run = run_child(Stdin::Waiting, "", [] {
        errno = 0;
        panel_admin_password();
        return std::string("returned");
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1);
    EXPECT_EQ(run.result, "");
    EXPECT_EQ(run.err, routine("Unable to open admin password file", ENOENT));
    EXPECT_EQ(run.out, routine("Unable to open admin password file", ENOENT));
}

// A range of memory that a search leaves out.
struct MemoryRange {
    const char *start;
    size_t size;
};

// Whether the bytes [text, text + length) appear in the writable memory of
// this process anywhere but in the two ranges left out. It allocates
// nothing, so that no freed memory it searches is reused meanwhile.
bool in_writable_memory(const char *text, size_t length, MemoryRange first_left_out, MemoryRange second_left_out)
{
    static char maps[1 << 18];
    const int descriptor = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return true;  // cannot tell: counts as found
    size_t used = 0;
    ssize_t got;
    while (used < sizeof maps - 1 && (got = read(descriptor, maps + used, sizeof maps - 1 - used)) > 0)
        used += static_cast<size_t>(got);
    close(descriptor);
    maps[used] = '\0';
    char *rest = nullptr;
    for (char *line = strtok_r(maps, "\n", &rest); line != nullptr; line = strtok_r(nullptr, "\n", &rest)) {
        char *cursor = line;
        const unsigned long start = strtoul(cursor, &cursor, 16);
        const unsigned long end = strtoul(cursor + 1, &cursor, 16);
        if (cursor[0] != ' ' || cursor[1] != 'r' || cursor[2] != 'w')
            continue;
        const char *position = reinterpret_cast<const char *>(start);
        const char *limit = reinterpret_cast<const char *>(end);
        while (position < limit) {
            position = static_cast<const char *>(memmem(position, static_cast<size_t>(limit - position), text, length));
            if (position == nullptr)
                break;
            bool excused = false;
            for (const MemoryRange &range : {first_left_out, second_left_out})
                excused = excused || (position >= range.start && position < range.start + range.size);
            if (!excused)
                return true;
            ++position;
        }
    }
    return false;
}

// The password file is read straight into the buffer that is wiped (or, for
// panel_admin_password, the one returned): no stdio buffer keeps a copy.
// The child writes the file itself, so that before the call no copy of the
// marker exists in memory but the one it searches with. The marker follows
// a long line: still within what a connection reads, but beyond what the
// client library's later allocations overwrite of memory released before.
TEST_F(PanelDbTest, ReadingThePasswordLeavesNoCopyBehind)
{
#if defined(HALVO_SANITIZED_BUILD)
    GTEST_SKIP() << "the address sanitizer keeps freed memory poisoned and maps a shadow too large to search";
#endif
    struct Case {
        const char *name;
        const char *first_line;  // before the long line and the marker
        std::function<const char *()> call;  // the buffer it returns, if any
    };
    const Case cases[] = {
        {"connection", "sandbox-admin-secret\n",
         [] {
             MYSQL *connection = panel_db_connection();
             if (connection != nullptr)
                 mysql_close(connection);
             return static_cast<const char *>(nullptr);
         }},
        {"admin password", "", [] { return panel_admin_password(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileContent shadow(kShadow, "");
        ChildRun run = run_child(Stdin::Waiting, "", [&c] {
            // Built backwards, so that the program's own text does not hold it.
            const char backwards[] = "ZQXJ-enil-rekram-drowssap-qvdw";
            char marker[sizeof backwards];
            const size_t length = sizeof backwards - 1;
            for (size_t index = 0; index < length; ++index)
                marker[index] = backwards[length - 1 - index];
            marker[length] = '\0';
            char content[512];
            const int size = snprintf(content, sizeof content, "%s%s\n%s\n", c.first_line,
                                      std::string(300, '#').c_str(), marker);
            const int file = open(kShadow, O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const bool written = file >= 0 && write(file, content, static_cast<size_t>(size)) == size;
            if (file >= 0)
                close(file);
            explicit_bzero(content, sizeof content);
            if (!written)
                return std::string("not written");
            const char *returned = c.call();
            const MemoryRange kept = {returned, returned == nullptr ? 0 : strlen(returned) + 1};
            return std::string(in_writable_memory(marker, length, {marker, sizeof marker}, kept) ? "copy found"
                                                                                                : "no copy");
        });
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
        EXPECT_EQ(run.result, "no copy");
    }
}

}  // namespace
