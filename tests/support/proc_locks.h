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

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace halvo::testing {

enum class LockKind { FLOCK, POSIX };

struct ListedLock {
    bool waiting;  // a blocked request, not a lock held
    std::string kind;
    pid_t pid;
    ino_t inode;
};

inline const char* kindName(LockKind kind)
{
    return kind == LockKind::FLOCK ? "FLOCK" : "POSIX";
}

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

// Whether a process waits for a lock of that kind on the inode (flock by
// default, the kind of every lock of locked_file.h).
inline bool someoneWaitsForLock(ino_t inode, LockKind kind = LockKind::FLOCK)
{
    for (const ListedLock& lock : listedLocks())
        if (lock.waiting && lock.inode == inode && lock.kind == kindName(kind))
            return true;
    return false;
}

// Whether a process waits for a lock that `holder` holds: a request of the
// same kind on an inode that holder has a lock of.
inline bool someoneWaitsForLockOf(pid_t holder)
{
    const std::vector<ListedLock> locks = listedLocks();
    for (const ListedLock& held : locks) {
        if (held.waiting || held.pid != holder)
            continue;
        for (const ListedLock& request : locks)
            if (request.waiting && request.inode == held.inode && request.kind == held.kind)
                return true;
    }
    return false;
}

// The syscall a process waits in (the first field of /proc/<pid>/syscall),
// or -1 while it runs or when it is gone.
inline long waitingSyscall(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number ? number : -1;
}

// Whether the process is blocked in flock(2) on a descriptor of the file at
// path: /proc/<pid>/syscall names the call and its first argument (the
// descriptor, in hexadecimal), and /proc/<pid>/fd names that descriptor's
// file.
inline bool waitsInFlockOn(pid_t pid, const std::string& path)
{
    const std::string process = "/proc/" + std::to_string(pid);
    std::ifstream in(process + "/syscall");
    long number = -1;
    std::string descriptor;
    if (!(in >> number >> descriptor) || number != SYS_flock)
        return false;
    char target[4096];
    const std::string link = process + "/fd/" + std::to_string(std::stol(descriptor, nullptr, 16));
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    return length > 0 && std::string(target, static_cast<size_t>(length)) == path;
}

}  // namespace halvo::testing

#endif
