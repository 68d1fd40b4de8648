#ifndef HALVO_FOUNDATION_FILES_TESTS_FILES_TEST_SUPPORT_H
#define HALVO_FOUNDATION_FILES_TESTS_FILES_TEST_SUPPORT_H

// Helpers of the lock and file tests: a scratch directory, whole-file reads
// and writes, and a second process that holds a lock until it is told to
// let go.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace files_test {

// A fresh directory on the sandbox's private /var, removed with its content.
class ScratchDir {
public:
    ScratchDir()
    {
        char name[] = "/var/tmp/files-test.XXXXXX";
        if (mkdtemp(name) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline bool exists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void write_file(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline void append_line(const std::string& path, const std::string& line)
{
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

// The names in the directory but the one given, sorted, one a line.
inline std::string other_entries(const std::string& directory, const std::string& keep)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name != keep)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::string lines;
    for (const std::string& name : names)
        lines += name + "\n";
    return lines;
}

// A child process that runs take() (which must leave a lock held and return
// true), reports that it holds the lock, and waits. release() lets it go: it
// pauses, appends "released" to the log, and exits, which drops every lock
// it holds. A caller that then waits for the same lock and appends
// "acquired" after getting it shows by the log's order that it waited.
class LockHolder {
public:
    LockHolder(std::function<bool()> take, std::string log) : log_(std::move(log))
    {
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            close(ready[0]);
            close(go[1]);
            const char held = take() ? 'y' : 'n';
            if (write(ready[1], &held, 1) != 1)
                _exit(2);
            char command;
            if (read(go[0], &command, 1) == 1) {
                usleep(200 * 1000);
                append_line(log_, "released");
            }
            _exit(0);
        }
        close(ready[1]);
        close(go[0]);
        go_ = go[1];
        char held = 'n';
        held_ = read(ready[0], &held, 1) == 1 && held == 'y';
        close(ready[0]);
    }

    ~LockHolder()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (go_ >= 0)
            close(go_);
    }

    // Whether the child reported the lock as held.
    bool held() const { return held_; }

    // Tells the child to let go; returns at once.
    void release()
    {
        const char command = 'g';
        if (write(go_, &command, 1) != 1)
            throw std::runtime_error("write failed");
    }

    // Waits for the child's end; its exit status.
    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string log_;
    pid_t pid_ = -1;
    int go_ = -1;
    bool held_ = false;
};

}  // namespace files_test

#endif
