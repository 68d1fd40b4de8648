#ifndef HALVO_SASL_SASLAUTHD_TESTS_SASLAUTHD_SUPPORT_H
#define HALVO_SASL_SASLAUTHD_TESTS_SASLAUTHD_SUPPORT_H

// Test support for halvo_saslauthd: the daemon started the way the Postfix
// master starts it (a listening UNIX socket on descriptor 6, the write end of
// a status pipe on descriptor 5), our own small saslauthd client, the real
// testsaslauthd, the daemon's syslog lines as the sandbox's catcher got them,
// and passwd.db seeded with the users of the tests.
//
// Waits are bounded polls for a condition, never fixed sleeps.

#include <crypt.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "mail/authdb/auth_db.h"
#include "tests/support/authdb_cipher_support.h"
#include "tests/support/authdb_support.h"
#include "sasl/tests/locking_session.h"

namespace saslauthd_test {

using sasl_test::LockingSession;

const std::string kSpoolDb = "/var/spool/postfix/halvo/passwd.db";
const std::string kSpoolKey = "/var/spool/postfix/halvo/passwd_db_key";

inline double monotonicSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

// Polls condition every 20 ms for up to `seconds`; whether it came true.
inline bool waitFor(const std::function<bool()> &condition, double seconds = 10)
{
    const double end = monotonicSeconds() + seconds;
    for (;;) {
        if (condition())
            return true;
        if (monotonicSeconds() > end)
            return false;
        usleep(20000);
    }
}

// ------------------------------------------------------------ the database --

// passwd.db at the spool location with a fresh key:
//   alice@example.com   "secret" enciphered
//   bob@example.com     crypt() hash of "hunter2"
//   carol@example.com   "secret" enciphered, user disabled
//   dave@disabled.test  "secret" enciphered, domain disabled
//   legacy@example.com  "oldplain" stored as a plain value (before ciphers)
//   stale@example.com   an enciphered value the key does not decipher
inline void seedDatabase()
{
    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
    ASSERT_EQ(0, auth_db_set_user_password("alice", "example.com", "secret", 0));
    const char *hash = crypt("hunter2", "$6$saltsaltsalt$");
    ASSERT_NE(nullptr, hash);
    ASSERT_EQ(0, auth_db_set_user_password("bob", "example.com", hash, AUTH_USER_CRYPTED));
    ASSERT_EQ(0, auth_db_set_user_password("carol", "example.com", "secret", AUTH_USER_DISABLED));
    ASSERT_EQ(0, auth_db_set_user_password("dave", "disabled.test", "secret", AUTH_DOMAIN_DISABLED));
    ASSERT_EQ(0, auth_db_set_user_password("legacy", "example.com", "placeholder", 0));
    ASSERT_EQ(0, auth_db_set_user_password("stale", "example.com", "placeholder", 0));
    // Valid form and base64, and never deciphered by the fresh key.
    const std::string stale = authdb_test::undecipherableUnder(kSpoolKey);
    ASSERT_EQ(0u, stale.rfind("$AES-256-CBC:PKCS$", 0)) << stale;
    ASSERT_EQ("", authdb_test::exec(kSpoolDb,
                      "UPDATE users SET userPassword = 'oldplain' WHERE name = 'legacy';"
                      "UPDATE users SET userPassword = '" + stale + "' WHERE name = 'stale';"));
}

// ---------------------------------------------------------- the protocol --

inline std::string field(const std::string &text)
{
    std::string encoded;
    encoded += static_cast<char>((text.size() >> 8) & 0xff);
    encoded += static_cast<char>(text.size() & 0xff);
    return encoded + text;
}

inline std::string request(const std::string &login, const std::string &password,
                           const std::string &service = "smtp", const std::string &realm = "example.com")
{
    return field(login) + field(password) + field(service) + field(realm);
}

inline const std::string &okReply()
{
    static const std::string reply("\0\2OK", 4);
    return reply;
}

inline const std::string &noReply()
{
    static const std::string reply("\0\2NO", 4);
    return reply;
}

inline int connectTo(const std::string &path)
{
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (descriptor < 0 || connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (descriptor >= 0)
            close(descriptor);
        return -1;
    }
    // No test waits forever on a daemon that does not answer.
    struct timeval limit = {15, 0};
    setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return descriptor;
}

inline bool sendAll(int descriptor, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t sent = send(descriptor, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        done += static_cast<size_t>(sent);
    }
    return true;
}

// Everything the daemon sends until it closes; "(timeout)" when it keeps the
// connection open without closing it.
inline std::string readToEnd(int descriptor)
{
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t got = recv(descriptor, buffer, sizeof buffer, 0);
        if (got > 0) {
            text.append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return text + "(timeout)";
        return text;
    }
}

// A client that connects without waiting (a full backlog gives no
// connection rather than a wait) and then sends nothing: -1 when the
// connection could not be made at once.
inline int connectIdle(const std::string &path)
{
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (descriptor < 0 || connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (descriptor >= 0)
            close(descriptor);
        return -1;
    }
    return descriptor;
}

// `count` idle clients of the socket, fewer only when they were not all in
// within `seconds`. A connect is refused while the listen queue is full (the
// daemon has not yet taken the clients before it); it is tried again after
// 10 ms.
inline std::vector<int> connectIdleClients(const std::string &path, size_t count, double seconds = 60)
{
    std::vector<int> idle;
    const double end = monotonicSeconds() + seconds;
    while (idle.size() < count && monotonicSeconds() < end) {
        const int descriptor = connectIdle(path);
        if (descriptor >= 0)
            idle.push_back(descriptor);
        else
            usleep(10000);
    }
    return idle;
}

// Sends the data in pieces of `piece` bytes (all at once for 0) and returns
// what the daemon answered before it closed.
inline std::string ask(const std::string &socketPath, const std::string &data, size_t piece = 0)
{
    const int descriptor = connectTo(socketPath);
    if (descriptor < 0)
        return "(no connection)";
    bool sent = true;
    if (piece == 0) {
        sent = sendAll(descriptor, data);
    } else {
        for (size_t at = 0; sent && at < data.size(); at += piece)
            sent = sendAll(descriptor, data.substr(at, piece));
    }
    std::string reply = sent ? readToEnd(descriptor) : "(send failed)";
    close(descriptor);
    return reply;
}

// ------------------------------------------------------- other programs --

struct Run {
    int status = -1;  // exit status, -1 when killed by a signal
    std::string out;  // stdout and stderr
};

// Waits for this one child only: halvo::testing::runProgram's pipeline reaps
// every finished child while it runs, which would take the exit status of a
// Daemon that ends meanwhile.
inline Run runProgram(const std::vector<std::string> &command)
{
    Run run;
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(output[1], 1);
        dup2(output[1], 2);
        const int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        std::vector<char *> arguments;
        for (const std::string &word : command)
            arguments.push_back(const_cast<char *>(word.c_str()));
        arguments.push_back(nullptr);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    close(output[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = read(output[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            run.out.append(buffer, static_cast<size_t>(got));
    close(output[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// testsaslauthd's output line and exit status, as "<status> <output>".
inline std::string testsaslauthd(const std::string &socketPath, const std::string &user, const std::string &realm,
                                 const std::string &password)
{
    const Run run = runProgram({"/usr/sbin/testsaslauthd", "-f", socketPath, "-u", user, "-r", realm, "-p", password,
                                "-s", "smtp"});
    std::string out = run.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return std::to_string(run.status) + " " + out;
}

// ----------------------------------------------------------------- syslog --

inline std::string syslogPath()
{
    const char *state = std::getenv("HALVO_SANDBOX_STATE");
    return std::string(state != nullptr ? state : "") + "/syslog.log";
}

// The lines of halvo_saslauthd[pid] at LOG_INFO or more urgent, each as
// "<PRI>message" (timestamp and tag taken out).
inline std::vector<std::string> daemonLines(pid_t pid)
{
    std::vector<std::string> lines;
    const std::string tag = "halvo_saslauthd[" + std::to_string(pid) + "]: ";
    std::ifstream file(syslogPath());
    std::string line;
    while (std::getline(file, line)) {
        const size_t at = line.find(tag);
        const size_t close = line.find('>');
        if (at == std::string::npos || line.empty() || line[0] != '<' || close == std::string::npos)
            continue;
        const int priority = std::atoi(line.c_str() + 1);
        if ((priority & 7) > LOG_INFO)
            continue;
        lines.push_back(line.substr(0, close + 1) + line.substr(at + tag.size()));
    }
    return lines;
}

inline bool hasLine(pid_t pid, const std::string &wanted)
{
    for (const std::string &line : daemonLines(pid))
        if (line == wanted)
            return true;
    return false;
}

// Waits for the line; whether it came.
inline bool waitForLine(pid_t pid, const std::string &wanted, double seconds = 10)
{
    return waitFor([&] { return hasLine(pid, wanted); }, seconds);
}

// The lines of the daemon that contain `part`, in order.
inline std::vector<std::string> linesWith(pid_t pid, const std::string &part)
{
    std::vector<std::string> found;
    for (const std::string &line : daemonLines(pid))
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

// ----------------------------------------------------------- the daemon --

// The daemon as the master starts it: listening socket on 6, status pipe's
// write end on 5, then the words of `arguments`. The test keeps the pipe's
// read end; closing it is how the master's end goes away.
class Daemon {
public:
    // fillBelow > 0: every descriptor from 7 to fillBelow - 1 is open in the
    // daemon, so the ones it opens itself are fillBelow or above.
    // descriptorLimit > 0: the daemon's RLIMIT_NOFILE, soft and hard.
    Daemon(const std::string &program, const std::vector<std::string> &arguments, const std::string &socketPath,
           int fillBelow = 0, rlim_t descriptorLimit = 0)
        : socketPath_(socketPath)
    {
        unlink(socketPath.c_str());
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener, 100) != 0 || chmod(socketPath.c_str(), 0666) != 0)
            return;
        int status[2];
        if (pipe2(status, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            // Out of the way of 5 and 6 first, then into place.
            const int listenCopy = fcntl(listener, F_DUPFD_CLOEXEC, 100);
            const int statusCopy = fcntl(status[1], F_DUPFD_CLOEXEC, 100);
            dup2(listenCopy, 6);
            dup2(statusCopy, 5);
            if (fillBelow > 0) {
                const int null = open("/dev/null", O_RDONLY);
                for (int descriptor = 7; descriptor < fillBelow; ++descriptor)
                    if (descriptor != null)
                        dup2(null, descriptor);
            }
            if (descriptorLimit > 0) {
                const struct rlimit limit = {descriptorLimit, descriptorLimit};
                if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                    _exit(126);
            }
            std::vector<char *> words{const_cast<char *>(program.c_str())};
            for (const std::string &word : arguments)
                words.push_back(const_cast<char *>(word.c_str()));
            words.push_back(nullptr);
            execv(program.c_str(), words.data());
            _exit(127);
        }
        close(listener);
        close(status[1]);
        statusRead_ = status[0];
    }

    ~Daemon()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitExit(10);
        }
        closeStatus();
        unlink(socketPath_.c_str());
    }

    pid_t pid() const { return pid_; }
    const std::string &socketPath() const { return socketPath_; }

    void closeStatus()
    {
        if (statusRead_ >= 0)
            close(statusRead_);
        statusRead_ = -1;
    }

    // The exit status once the daemon ended within `seconds`; -1 when killed
    // by a signal, -2 when it still runs.
    int waitExit(double seconds)
    {
        if (exited_)
            return exitStatus_;
        int status = 0;
        const bool ended = waitFor(
            [&] {
                const pid_t got = waitpid(pid_, &status, WNOHANG);
                return got == pid_;
            },
            seconds);
        if (!ended)
            return -2;
        exited_ = true;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exitStatus_;
    }

    bool running()
    {
        return !exited_ && waitpid(pid_, nullptr, WNOHANG) == 0;
    }

private:
    std::string socketPath_;
    pid_t pid_ = -1;
    int statusRead_ = -1;
    bool exited_ = false;
    int exitStatus_ = -2;
};

// The run of a daemon whose start fails: exit status and its syslog lines.
inline std::string failedStart(const std::string &program, const std::vector<std::string> &arguments)
{
    Daemon daemon(program, arguments, "/tmp/halvo-saslauthd-failing.sock");
    const int status = daemon.waitExit(10);
    std::string transcript = "[exit " + std::to_string(status) + "]\n";
    // The last line is the fatal one; wait for it.
    waitFor([&] { return !linesWith(daemon.pid(), "server fatal error").empty(); }, 5);
    for (const std::string &line : daemonLines(daemon.pid()))
        transcript += line + "\n";
    return transcript;
}

}  // namespace saslauthd_test

#endif
