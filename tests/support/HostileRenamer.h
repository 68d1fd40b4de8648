#ifndef HALVO_TESTS_SUPPORT_HOSTILERENAMER_H
#define HALVO_TESTS_SUPPORT_HOSTILERENAMER_H

// Another user racing root in a directory that both can write (the maps
// directory is postfix's, the mail root popuser's): a child process that
// becomes that user, watches the directory with inotify and, at the first
// entry created there whose name begins with a prefix, puts something of its
// own at that name. A file there is replaced by renaming the user's own file
// over it; a directory is exchanged with the user's own directory in one
// rename (RENAME_EXCHANGE), so that the name never stands empty: root finds
// either its own directory there or the user's. The child then reports what it did and
// creates the flag file flagPath(), in a directory anyone can write, for a
// stand-in program that must not go on before the swap. The test waits for
// the report with waitReport(), a minute at most.

#include <errno.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <stdexcept>
#include <string>

namespace halvo::testing {

class HostileRenamer {
public:
    static std::string flagDirectory() { return "/run/halvo-hostile"; }
    static std::string flagPath() { return flagDirectory() + "/swapped"; }

    // ownFile and ownDirectory: names in directory, the user's, put at the
    // created entry's name (by its kind).
    HostileRenamer(const std::string& user, const std::string& directory, const std::string& prefix,
                   const std::string& ownFile, const std::string& ownDirectory)
    {
        ::mkdir(flagDirectory().c_str(), 0777);
        ::chmod(flagDirectory().c_str(), 01777);
        ::unlink(flagPath().c_str());
        const struct passwd* entry = ::getpwnam(user.c_str());
        if (entry == nullptr)
            throw std::runtime_error("no user " + user);
        const uid_t uid = entry->pw_uid;
        const gid_t gid = entry->pw_gid;
        int report[2];
        if (::pipe2(report, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0)
            throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::close(report[0]);
            run(uid, gid, directory, prefix, ownFile, ownDirectory, report[1]);
        }
        ::close(report[1]);
        report_ = report[0];
        // The watch stands before root starts.
        if (readLine() != "watching")
            throw std::runtime_error("the hostile user could not watch " + directory);
    }

    ~HostileRenamer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (report_ >= 0)
            ::close(report_);
        ::unlink(flagPath().c_str());
    }

    HostileRenamer(const HostileRenamer&) = delete;
    HostileRenamer& operator=(const HostileRenamer&) = delete;

    // "swapped <name>" once the swap is done, or what failed; "" when no
    // report came within a minute.
    std::string waitReport() { return readLine(); }

private:
    [[noreturn]] static void run(uid_t uid, gid_t gid, const std::string& directory, const std::string& prefix,
                                 const std::string& ownFile, const std::string& ownDirectory, int report)
    {
        const auto say = [report](const std::string& text) {
            const std::string line = text + "\n";
            if (::write(report, line.data(), line.size()) < 0)
                _exit(2);
        };
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            _exit(1);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, directory.c_str(), IN_CREATE) < 0)
            _exit(1);
        say("watching");
        alignas(struct inotify_event) char events[4096];
        for (;;) {
            const ssize_t got = ::read(watch, events, sizeof events);
            if (got <= 0)
                _exit(1);
            for (char* at = events; at < events + got;) {
                const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(at);
                at += sizeof(struct inotify_event) + event->len;
                const std::string name = event->len > 0 ? event->name : "";
                if (name.compare(0, prefix.size(), prefix) != 0)
                    continue;
                const std::string entry = directory + "/" + name;
                const bool isDirectory = (event->mask & IN_ISDIR) != 0;
                std::string done = "swapped " + name;
                const std::string own = directory + "/" + (isDirectory ? ownDirectory : ownFile);
                if (::renameat2(AT_FDCWD, own.c_str(), AT_FDCWD, entry.c_str(), isDirectory ? RENAME_EXCHANGE : 0) != 0)
                    done = "cannot rename over " + name + ": " + strerror(errno);
                const int flag = ::open(flagPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (flag >= 0)
                    ::close(flag);
                say(done);
                _exit(0);
            }
        }
    }

    std::string readLine()
    {
        std::string line;
        for (;;) {
            struct pollfd ready = {report_, POLLIN, 0};
            if (::poll(&ready, 1, 60000) <= 0)
                return "";
            char c;
            if (::read(report_, &c, 1) != 1)
                return line;
            if (c == '\n')
                return line;
            line += c;
        }
    }

    pid_t pid_ = -1;
    int report_ = -1;
};

}  // namespace halvo::testing

#endif
