// Connecting to the panel database: who connects where, and what a failed
// connection prints (never the password).

#include <functional>
#include <memory>
#include <string>

#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/tests/panel_db_support.h"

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

TEST_F(PanelDbTest, ConnectionIsAdminOnOxaWithUtf8Names)
{
    MYSQL *connection = panel_db_connection();
    ASSERT_NE(connection, nullptr);
    EXPECT_STREQ(panel_db_query_value("SELECT CONCAT_WS(' ', CURRENT_USER(), DATABASE(),"
                                      " @@character_set_client, @@character_set_connection,"
                                      " @@character_set_results)",
                                      connection),
                 "admin@localhost oxa utf8mb3 utf8mb3 utf8mb3");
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
    const Case cases[] = {
        {"wrong password", wrong, false, connect, "null", routine(denied, 0)},
        {"no password file", nullptr, false, connect, "null", routine(no_file, ENOENT)},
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

}  // namespace
