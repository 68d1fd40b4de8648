#ifndef HALVO_TESTS_SUPPORT_AUTHDB_SUPPORT_H
#define HALVO_TESTS_SUPPORT_AUTHDB_SUPPORT_H

// Test support for passwd.db: the rows as one text (read on a connection of
// the test's own), a reader callback that records its calls, and raw
// statements against the database.

#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "mail/authdb/auth_db.h"

namespace authdb_test {

// A file's bytes (empty when it cannot be read).
inline std::string file_content(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The inode of the name itself (not followed), or 0 when there is none.
inline ino_t inode_of(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// "uid:gid mode" of the name itself (not followed), or "missing".
inline std::string owner_and_mode(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    return std::to_string(status.st_uid) + ":" + std::to_string(status.st_gid) + " " + mode;
}


// Runs statements on a connection of its own; SQLite's message or "".
inline std::string exec(const std::string &path, const std::string &statements)
{
    sqlite3 *database = nullptr;
    std::string failure;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        failure = "open: " + std::string(sqlite3_errmsg(database));
    } else {
        char *message = nullptr;
        if (sqlite3_exec(database, statements.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
            failure = message != nullptr ? message : "failed";
        sqlite3_free(message);
    }
    sqlite3_close(database);
    return failure;
}

// The rows of a query, one line each, columns separated by "|", NULL as
// "NULL".
inline std::string rows(const std::string &path, const std::string &query)
{
    sqlite3 *database = nullptr;
    std::string text;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(database);
        return "cannot open " + path;
    }
    char *message = nullptr;
    const int status = sqlite3_exec(
        database, query.c_str(),
        [](void *out, int count, char **values, char **) {
            std::string &lines = *static_cast<std::string *>(out);
            for (int i = 0; i < count; ++i)
                lines += std::string(i == 0 ? "" : "|") + (values[i] != nullptr ? values[i] : "NULL");
            lines += "\n";
            return 0;
        },
        &text, &message);
    if (status != SQLITE_OK)
        text = "query failed: " + std::string(message != nullptr ? message : "");
    sqlite3_free(message);
    sqlite3_close(database);
    return text;
}

// Every user as "name@domain|userPassword|cmusaslsecretPLAIN|user status|
// domain status", ordered by domain and name; enciphered passwords show as
// "<enciphered>" (their IV is random).
inline std::string users(const std::string &path)
{
    return rows(path,
                "SELECT u.name || '@' || d.name, CASE WHEN u.userPassword LIKE '$AES-256-CBC:PKCS$%' "
                "THEN '<enciphered>' ELSE u.userPassword END, u.cmusaslsecretPLAIN, u.status, d.status "
                "FROM users u, domains d WHERE u.dom_id = d.id ORDER BY d.name, u.name");
}

inline std::string domains(const std::string &path)
{
    return rows(path, "SELECT name, status FROM domains ORDER BY name");
}

// A reader callback that records "address|password|flags" per call and
// answers with `answer`.
struct Recorder {
    std::string calls;
    int answer = 1;

    static int record(const char *address, const char *password, int flags, void *context)
    {
        Recorder &self = *static_cast<Recorder *>(context);
        self.calls += std::string(address) + "|" + (password != nullptr ? password : "(null)") + "|" +
                      std::to_string(flags) + "\n";
        return self.answer;
    }
};

// The password of the address as the library deciphers it, with its
// flags: the reader's result, a blank, and the Recorder's calls.
inline std::string storedPassword(const std::string &address)
{
    Recorder recorder;
    const int result = auth_db_get_user(address.c_str(), Recorder::record, &recorder);
    return std::to_string(result) + " " + recorder.calls;
}

// Every user as the library's reader reports them, in its order: the
// result, a blank and the Recorder's calls.
inline std::string everyUser()
{
    Recorder recorder;
    const int result = auth_db_for_each_user(Recorder::record, &recorder);
    return std::to_string(result) + " " + recorder.calls;
}

// The writers' kill seam (auth_db_sqlite.h): the environment variable whose
// value N kills the process in place of its Nth write to a database file.
const char kKillAtWrite[] = "HALVO_AUTHDB_KILL_AT_WRITE";

// Runs write in a child with the seam set to point: 1 when the seam killed
// it, 0 when write ran to its end and gave 0, -1 otherwise.
inline int killedAt(unsigned point, const std::function<int()> &write)
{
    const pid_t child = fork();
    if (child == 0) {
        setenv(kKillAtWrite, std::to_string(point).c_str(), 1);
        _exit(write() == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child)
        return -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return 1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

}  // namespace authdb_test

#endif
