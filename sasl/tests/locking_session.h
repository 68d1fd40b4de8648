#ifndef HALVO_SASL_TESTS_LOCKING_SESSION_H
#define HALVO_SASL_TESTS_LOCKING_SESSION_H

// Test support of the SASL programs: passwd.db held locked by another
// process, as an administrator's sqlite3 session or a writer stopped
// half-way holds it.

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <sqlite3.h>

namespace sasl_test {

// An administrator's sqlite3 session that holds the database locked: the
// real sqlite3 shell runs "BEGIN EXCLUSIVE;" (waiting up to 10 s for readers
// to let go) and keeps the lock until its input ends, which the destructor
// brings about (it then waits for the shell).
class LockingSession {
public:
    explicit LockingSession(const std::string &database)
    {
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], 0);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl("/usr/bin/sqlite3", "sqlite3", database.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        close(input[0]);
        input_ = input[1];
        // The shell waits for a reader that holds the database at this
        // moment (whoever looks whether the lock is taken) rather than
        // failing at once.
        const std::string begin = ".timeout 10000\nBEGIN EXCLUSIVE;\n";
        if (write(input_, begin.data(), begin.size()) != static_cast<ssize_t>(begin.size()))
            release();
    }

    ~LockingSession() { release(); }

    // Ends the session: its transaction goes with it.
    void release()
    {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
        if (pid_ > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// Whether a reader finds the database busy now.
inline bool databaseBusy(const std::string &path)
{
    sqlite3 *database = nullptr;
    bool busy = false;
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        busy = sqlite3_exec(database, "SELECT count(*) FROM users", nullptr, nullptr, nullptr) == SQLITE_BUSY;
    sqlite3_close(database);
    return busy;
}

// Polls databaseBusy every 20 ms for up to `seconds`: whether it came true
// (the session has taken its lock).
inline bool waitUntilBusy(const std::string &path, double seconds = 10)
{
    for (double waited = 0; waited <= seconds; waited += 0.02) {
        if (databaseBusy(path))
            return true;
        usleep(20000);
    }
    return false;
}

}  // namespace sasl_test

#endif
