#ifndef HALVO_TESTS_SUPPORT_FILES_TEST_SUPPORT_H
#define HALVO_TESTS_SUPPORT_FILES_TEST_SUPPORT_H

// Helpers of the lock and file tests: a scratch directory, whole-file reads
// and writes, and a second process that holds a lock until it is told to
// let go.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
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
#include <utility>
#include <vector>

#include "tests/support/proc_locks.h"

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

// A small tmpfs on directory while the object lives (in a test's own mount
// namespace: the sandbox), holding copies of the files given (path in the
// directory, text) and then filled up, so that the next write there fails
// with ENOSPC, until makeRoom().
class FullDirectory {
public:
    FullDirectory(const std::string& directory, const std::vector<std::pair<std::string, std::string>>& files)
        : directory_(directory)
    {
        // Room for the files, in whole pages, and 64 KiB more to fill.
        size_t pages = 16;
        for (const auto& file : files)
            pages += (file.second.size() + 4095) / 4096 + 1;
        const std::string options = "size=" + std::to_string(pages * 4) + "k,mode=0755";
        if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("mount of a tmpfs on " + directory + " failed");
        for (const auto& file : files)
            write_file(directory + "/" + file.first, file.second);
        const int filler = ::open(fillerPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const std::string block(4096, 'f');
        while (filler >= 0 && ::write(filler, block.data(), block.size()) > 0) {
        }
        ::close(filler);
    }
    ~FullDirectory() { ::umount2(directory_.c_str(), MNT_DETACH); }

    FullDirectory(const FullDirectory&) = delete;
    FullDirectory& operator=(const FullDirectory&) = delete;

    void makeRoom() { ::unlink(fillerPath().c_str()); }

private:
    std::string fillerPath() const { return directory_ + "/filler"; }

    const std::string directory_;
};

// A child process that runs take() (which must leave a lock held and return
// true), reports that it holds the lock, and waits. release() lets it go: it
// waits until /proc/locks shows a request of another process blocked on a
// lock it holds (at most 10 s; exit status 3 and no line when none comes),
// appends "released" to the log, and exits, which drops every lock it holds.
// A caller that then waits for the same lock and appends "acquired" after
// getting it shows by the log's order that it waited; one that does not
// wait for that lock leaves "released" out.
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
                if (!halvo::testing::lockWaitSeen([] { return halvo::testing::someoneWaitsForLockOf(getpid()); }))
                    _exit(3);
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
