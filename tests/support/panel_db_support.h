#ifndef HALVO_TESTS_SUPPORT_PANEL_DB_SUPPORT_H
#define HALVO_TESTS_SUPPORT_PANEL_DB_SUPPORT_H

// Test support for the panel-database access: a root connection to the
// sandbox's MariaDB for seeding and checking rows, forked children with
// their stdin prepared before they start and their output captured, and
// helpers that render results as whole texts.

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mysql.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/str_util.h"
#include "tests/support/AsProgram.h"
#include "tests/support/fs_util_child.h"

namespace paneldb_test {

const char kSocket[] = "/run/mysqld/mysqld.sock";
const char kShadow[] = "/etc/oxa/.oxa.shadow";

inline MYSQL *root_connection()
{
    static MYSQL *connection = nullptr;
    if (connection == nullptr) {
        connection = mysql_init(nullptr);
        if (mysql_real_connect(connection, "localhost", "root", "", "oxa", 0, kSocket, 0) ==
            nullptr) {
            ADD_FAILURE() << "root connection: " << mysql_error(connection);
            mysql_close(connection);
            connection = nullptr;
            return nullptr;
        }
        mysql_set_character_set(connection, "utf8mb4");
    }
    return connection;
}

inline void sql(const std::string &statement)
{
    MYSQL *connection = root_connection();
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(mysql_real_query(connection, statement.data(), statement.size()), 0)
        << statement << ": " << mysql_error(connection);
}

// The first column of the first row, "NULL" for SQL NULL, "none" without row.
inline std::string sql_value(const std::string &statement)
{
    MYSQL *connection = root_connection();
    if (connection == nullptr ||
        mysql_real_query(connection, statement.data(), statement.size()) != 0) {
        ADD_FAILURE() << statement << ": " << mysql_error(connection);
        return "error";
    }
    MYSQL_RES *result = mysql_store_result(connection);
    std::string value = "none";
    if (MYSQL_ROW row = mysql_fetch_row(result))
        value = row[0] != nullptr ? row[0] : "NULL";
    mysql_free_result(result);
    return value;
}

inline void reset_tables()
{
    static const char *const tables[] = {
        "clients", "Limits", "Parameters", "dns_zone", "dns_recs", "domains",
        "domain_aliases", "dom_param", "DomainServices", "subdomains", "mail",
        "mail_aliases", "mail_redir", "MailLists", "misc", "ServiceNodeConfiguration",
        "badmailfrom", "smtp_poplocks"};
    for (const char *table : tables)
        sql(std::string("TRUNCATE TABLE ") + table);
}

// The statements the server was sent so far by sessions other than the
// caller's own, read once every other session has ended: the server adds an
// ending session's statements to its global count as the session goes, so
// a count read while a client is still closing its connection can miss
// some of them. The caller's own session sends a poll for each wait, and
// how many it takes depends on when the other sessions end, so its own
// statements are taken out of the global count, in the same statement.
inline std::uint64_t statements_so_far()
{
    bool alone = false;
    for (int attempt = 0; attempt < 1000 && !alone; ++attempt) {
        alone = sql_value("SELECT COUNT(*) FROM information_schema.PROCESSLIST"
                          " WHERE ID <> CONNECTION_ID()") == "0";
        if (!alone)
            ::usleep(10000);
    }
    if (!alone)
        ADD_FAILURE() << "other sessions of the server are still open after 10 s";
    const std::string row = sql_value(
        "SELECT g.VARIABLE_VALUE - s.VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS g,"
        " information_schema.SESSION_STATUS s WHERE g.VARIABLE_NAME = 'QUESTIONS' AND s.VARIABLE_NAME = 'QUESTIONS'");
    return std::stoull(row);
}

// The panel rows most tests read. Names with a quote and a backslash sit
// beside plain ones; NULL and empty values sit side by side.
inline void seed_panel()
{
    sql(R"(INSERT INTO clients (id, email) VALUES
           (1, 'owner@client.example'), (2, NULL), (3, ''))");
    sql(R"(INSERT INTO Limits (id, limit_name, value) VALUES
           (10, 'mbox_quota', '1048576'), (10, 'max_box', '5'), (11, 'mbox_quota', NULL))");
    sql(R"(INSERT INTO domains (id, name, status, htype, cl_id, limits_id, dns_zone_id) VALUES
           (1, 'example.com', '0', 'vrt_hst', 1, 10, 100),
           (2, 'quo\'te\\back.example', '16', NULL, 2, 11, NULL),
           (3, 'Mixed.Example', '', '', 3, NULL, 101),
           (4, 'xn--bcher-kva.example', 'x1', 'std_fwd', NULL, NULL, 102),
           (5, 'null-status.example', NULL, NULL, 99, NULL, NULL))");
    sql(R"(INSERT INTO domain_aliases (id, name, dom_id) VALUES
           (1, 'alias-one.example', 1), (2, 'alias-two.example', 1),
           (3, 'quo\'te-alias\\.example', 2), (4, 'mixed-alias.example', 3))");
    sql(R"(INSERT INTO mail (id, mail_name, dom_id) VALUES
           (1, 'info', 1), (2, 'sales', 1), (3, 'o\'neil', 2), (4, 'info', 3))");
    sql(R"(INSERT INTO mail_aliases (id, mn_id, alias) VALUES
           (1, 1, 'contact'), (2, 1, 'hello'), (3, 3, 'back\\slash'), (4, 4, 'mixed-only'))");
    sql(R"(INSERT INTO DomainServices (id, dom_id, type, status, parameters_id) VALUES
           (1, 1, 'mail', '0', 20), (2, 1, 'maillists', '2', 21))");
    sql(R"(INSERT INTO Parameters (id, parameter, value) VALUES
           (20, 'nonexist_mail', 'bounce'), (20, 'bounce_mess', NULL),
           (21, 'nonexist_mail', 'catch'),
           (30, 'multi', 'a'), (30, 'multi', 'b'), (30, 'other', 'c'))");
    sql(R"(INSERT INTO dom_param (dom_id, param, val) VALUES
           (1, 'wildcard', 'true'), (1, 'nullval', NULL))");
    sql(R"(INSERT INTO misc (param, val) VALUES
           ('admin_email', 'admin@panel.example'), ('empty', ''), ('nullval', NULL),
           ('it\'s', 'quoted'))");
    sql(R"(INSERT INTO ServiceNodeConfiguration (serviceNodeId, section, name, value) VALUES
           (1, 'mailServer', 'relay', 'auth'), (2, 'mailServer', 'relay', 'open'),
           (1, 'other', 'relay', 'closed'))");
    sql(R"(INSERT INTO dns_zone (id, name) VALUES
           (100, 'example.com'), (101, 'mixed.example'), (102, 'xn--bcher-kva.example'))");
    sql(R"(INSERT INTO dns_recs (dns_zone_id, type, host, val) VALUES
           (100, 'A', 'www.example.com.', '192.0.2.1'),
           (101, 'CNAME', 'www.mixed.example.', 'mixed.example.'),
           (102, 'MX', 'www.xn--bcher-kva.example.', 'mail.example.'),
           (102, 'A', 'mail.xn--bcher-kva.example.', '192.0.2.2'))");
    sql(R"(INSERT INTO subdomains (dom_id, name) VALUES (3, 'www'))");
}

// A list as "[a, b]", "null" for none; the list is freed.
inline std::string list_text(char **list)
{
    if (list == nullptr)
        return "null";
    std::string text = "[";
    for (char **item = list; *item != nullptr; item++)
        text += std::string(item == list ? "" : ", ") + *item;
    strarray_free(list);
    return text + "]";
}

inline std::string text_or_null(const char *text)
{
    return text != nullptr ? std::string("\"") + text + "\"" : "null";
}

// What the error routine appends for the errno it saw.
inline std::string system_error_suffix(int error)
{
    return error != 0 ? "\nSystem error " + std::to_string(error) + ": " + strerror(error) : "";
}

// Where a child's stdin comes from.
enum class Stdin {
    Written,  // a pipe holding the text, closed after it, before the child starts
    Waiting,  // a pipe that stays open and empty while the child runs
    Closed,   // no descriptor 0
};

struct ChildRun {
    int status = -1;
    std::string out;     // stdout
    std::string err;     // stderr
    std::string result;  // what the body returned
};

// All a descriptor holds, read from its start.
inline std::string read_all(int descriptor)
{
    return halvo_test::read_whole_descriptor(descriptor);
}

// Runs body in a forked child; the child ends after it with status 0.
inline ChildRun run_child(Stdin mode, const std::string &input,
                          const std::function<std::string()> &body)
{
    ChildRun run;
    int in[2];
    if (pipe(in) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return run;
    }
    if (mode == Stdin::Written) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
        close(in[1]);
        in[1] = -1;
    }
    const int out = memfd_create("child-stdout", 0);
    const int err = memfd_create("child-stderr", 0);
    const int result = memfd_create("child-result", 0);
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (in[1] >= 0)
            close(in[1]);
        if (mode == Stdin::Closed)
            close(0);
        else
            dup2(in[0], 0);
        close(in[0]);
        dup2(out, 1);
        dup2(err, 2);
        std::string text;
        halvo::asProgram([&] { text = body(); });
        fflush(stdout);
        fflush(stderr);
        if (write(result, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(3);
        _exit(0);
    }
    close(in[0]);
    waitpid(pid, &run.status, 0);
    if (in[1] >= 0)
        close(in[1]);
    run.out = read_all(out);
    run.err = read_all(err);
    run.result = read_all(result);
    close(out);
    close(err);
    close(result);
    return run;
}

// Replaces a file's content for the scope (null: removes the file).
class FileContent {
public:
    FileContent(const char *path, const char *content) : path_(path)
    {
        FILE *file = fopen(path, "r");
        existed_ = file != nullptr;
        if (file != nullptr) {
            char buffer[4096];
            size_t length;
            while ((length = fread(buffer, 1, sizeof buffer, file)) > 0)
                saved_.append(buffer, length);
            fclose(file);
        }
        write_content(content);
    }
    ~FileContent()
    {
        if (existed_)
            write_content(saved_.c_str());
        else
            unlink(path_.c_str());
    }

private:
    void write_content(const char *content)
    {
        unlink(path_.c_str());
        if (content == nullptr)
            return;
        FILE *file = fopen(path_.c_str(), "w");
        ASSERT_NE(file, nullptr) << path_;
        fputs(content, file);
        fclose(file);
    }

    std::string path_;
    std::string saved_;
    bool existed_;
};

// Moves the server's socket aside for the scope: new connections fail,
// open ones go on working.
class SocketAway {
public:
    SocketAway() { EXPECT_EQ(rename(kSocket, away().c_str()), 0) << strerror(errno); }
    ~SocketAway() { EXPECT_EQ(rename(away().c_str(), kSocket), 0) << strerror(errno); }

private:
    static std::string away() { return std::string(kSocket) + ".away"; }
};

// Collects what the procedural library logs through halvo_log, one
// "<priority> <text>" line per message.
class LogCapture {
public:
    LogCapture() : saved_(halvo_log), saved_v_(halvo_logv)
    {
        lines().clear();
        halvo_log = capture;
        halvo_logv = capture_v;
    }
    ~LogCapture()
    {
        halvo_log = saved_;
        halvo_logv = saved_v_;
    }
    std::string text() const
    {
        std::string all;
        for (const std::string &line : lines())
            all += line + "\n";
        return all;
    }

private:
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> collected;
        return collected;
    }
    static void capture_v(int priority, const char *format, va_list args)
    {
        char buffer[8192];
        vsnprintf(buffer, sizeof buffer, format, args);
        lines().push_back(std::to_string(priority) + " " + buffer);
    }
    static void capture(int priority, const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        capture_v(priority, format, args);
        va_end(args);
    }

    halvo_log_function saved_;
    halvo_logv_function saved_v_;
};

// Every test starts with empty tables and never outside the sandbox: the
// tests change /etc/oxa/.oxa.shadow and move the server's socket.
class PanelDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getenv("HALVO_SANDBOX"), nullptr)
            << "run inside tests/sandbox/run --mariadb";
        ASSERT_NE(root_connection(), nullptr);
        reset_tables();
    }
};

}  // namespace paneldb_test

#endif
