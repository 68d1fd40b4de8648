#ifndef HALVO_TESTS_SUPPORT_PROC_LOCKS_H
#define HALVO_TESTS_SUPPORT_PROC_LOCKS_H

// The file locks of the host as /proc/locks lists them, for the tests that
// must know that a process is blocked in a lock call: such a process is
// listed there with a request marked "->" for as long as it waits, so a test
// waits for that line instead of for a time. A lock whose taker has ended
// (an flock a killed program's child still holds) is left out of the
// listing with every request that waits for it; waitsInFlockOn() below sees
// such a waiter from its own side. A line reads
//   "<id>: [-> ]<kind> <ADVISORY|MANDATORY> <READ|WRITE> <pid> <maj>:<min>:<inode> <start> <end>"
// where kind is FLOCK for flock(2) (every lock of locked_file.h) and POSIX
// for the record locks of fcntl(2) (utilities_sem.h).

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvo::testing {

struct ListedLock {
    bool waiting;  // a blocked request, not a lock held
    std::string kind;
    pid_t pid;
    ino_t inode;
};

// Every line of /proc/locks that reads as above (a lease, OFDLCK or other
// kind is listed too, under its own kind).
inline std::vector<ListedLock> listedLocks()
{
    std::vector<ListedLock> locks;
    std::ifstream listing("/proc/locks");
    for (std::string line; std::getline(listing, line);) {
        std::istringstream words(line);
        std::string id, kind, mode, access, file;
        long pid = 0;
        if (!(words >> id >> kind))
            continue;
        const bool waiting = kind == "->";
        if (waiting && !(words >> kind))
            continue;
        if (!(words >> mode >> access >> pid >> file))
            continue;
        const std::string::size_type colon = file.rfind(':');
        if (colon == std::string::npos || file.find_first_not_of("0123456789", colon + 1) != std::string::npos ||
            colon + 1 == file.size())
            continue;
        locks.push_back({waiting, kind, static_cast<pid_t>(pid),
                         static_cast<ino_t>(std::stoull(file.substr(colon + 1)))});
    }
    return locks;
}

// Whether one of locks is a request of that kind ("FLOCK", "POSIX") that
// waits on the inode.
inline bool requestWaitsOn(const std::vector<ListedLock>& locks, ino_t inode, const std::string& kind)
{
    for (const ListedLock& lock : locks)
        if (lock.waiting && lock.inode == inode && lock.kind == kind)
            return true;
    return false;
}

// Whether a process waits for an flock on the inode (the kind of every lock
// of locked_file.h).
inline bool someoneWaitsForLock(ino_t inode)
{
    return requestWaitsOn(listedLocks(), inode, "FLOCK");
}

// Whether a process waits for a lock that `holder` holds: a request of the
// same kind on an inode that holder has a lock of.
inline bool someoneWaitsForLockOf(pid_t holder)
{
    const std::vector<ListedLock> locks = listedLocks();
    for (const ListedLock& held : locks)
        if (!held.waiting && held.pid == holder && requestWaitsOn(locks, held.inode, held.kind))
            return true;
    return false;
}

// Whether `waiter` (any process when it is 0) has a blocked request of that
// kind listed.
inline bool waitsForLock(pid_t waiter, const std::string& kind = "FLOCK")
{
    for (const ListedLock& lock : listedLocks())
        if (lock.waiting && lock.kind == kind && (waiter == 0 || lock.pid == waiter))
            return true;
    return false;
}

// Polls seen() every millisecond until it holds or 10 s have gone; whether
// it held. For the waits on a lock request to show, which a process that
// waits at all makes at once.
inline bool lockWaitSeen(const std::function<bool()>& seen)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ::usleep(1000);
    }
    return true;
}

// The syscall a process waits in (the first field of /proc/<pid>/syscall),
// or -1 while it runs or when it is gone; with firstArgument, also the
// call's first argument (the second field, in hexadecimal).
inline long waitingSyscall(pid_t pid, unsigned long* firstArgument = nullptr)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    if (!(in >> number))
        return -1;
    std::string argument;
    if (firstArgument != nullptr)
        *firstArgument = in >> argument ? std::stoul(argument, nullptr, 16) : ~0ul;
    return number;
}

// Whether the process is blocked in flock(2) on a descriptor of the file
// with that inode (the descriptor is the call's first argument).
inline bool waitsInFlockOn(pid_t pid, ino_t inode)
{
    unsigned long descriptor = 0;
    if (waitingSyscall(pid, &descriptor) != SYS_flock)
        return false;
    struct stat file {};
    const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor);
    return ::stat(path.c_str(), &file) == 0 && file.st_ino == inode;
}

// Polls (every 5 ms, for up to 60 s) until the child pid has ended or
// waits() holds; true when it ended, with its wait status in *status. The
// callers read what the child left meanwhile once this returns, so the
// bound is kept long: a child that has not yet reached its wait on a slow
// machine, and would change something without waiting, must not slip past.
// A child that does neither within the bound fails the test.
inline bool endsOrWaits(pid_t pid, const std::function<bool()>& waits, int* status)
{
    for (int poll = 0; poll < 12000; ++poll) {
        if (::waitpid(pid, status, WNOHANG) == pid)
            return true;
        if (waits())
            return false;
        ::usleep(5000);
    }
    ADD_FAILURE() << "process " << pid << " neither ended nor waited";
    return false;
}

}  // namespace halvo::testing

#endif
