#include "postfix/LockWaitBound.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <vector>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/syslib/background_thread.h"
#include "postfix/TableText.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// The children of this process, as its threads list them
// (/proc/self/task/TID/children).
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr)
        return found;
    while (const struct dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (long pid = 0; list >> pid;)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(tasks);
    return found;
}

// Whether the process is blocked in flock(2): /proc/PID/syscall begins with
// the number of the call it waits in. Seen from the waiter's side, since
// /proc/locks leaves out the lock of a taker that has ended (its child may
// still hold it) and every request waiting for it.
bool waitsInFlock(pid_t pid)
{
    std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return call >> number && number == SYS_flock;
}

bool sameState(const struct stat& left, const struct stat& right)
{
    return left.st_dev == right.st_dev && left.st_ino == right.st_ino && left.st_size == right.st_size &&
           left.st_mtim.tv_sec == right.st_mtim.tv_sec && left.st_mtim.tv_nsec == right.st_mtim.tv_nsec &&
           left.st_ctim.tv_sec == right.st_ctim.tv_sec && left.st_ctim.tv_nsec == right.st_ctim.tv_nsec;
}

}  // namespace

LockWaitBound::LockWaitBound(const std::string& tableSpec)
    : database_(tableTextPath(tableSpec) + ".db"), known_(::lstat(database_.c_str(), &before_) == 0)
{
    watcher_ = startThread([this] { watch(); });
}

LockWaitBound::~LockWaitBound() { stop(); }

void LockWaitBound::stop()
{
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable())
        watcher_.join();
}

void LockWaitBound::check()
{
    stop();
    if (ended_)
        throw PostfixDatabaseError(database_ + ": locked by another process for more than " +
                                   std::to_string(kLockWaitSeconds) + " seconds, nothing changed");
}

bool LockWaitBound::databaseUnchanged() const
{
    struct stat now;
    const bool there = ::lstat(database_.c_str(), &now) == 0;
    return there == known_ && (!there || sameState(before_, now));
}

void LockWaitBound::watch()
{
    const unsigned limit = kLockWaitSeconds * 1000 / kPollMilliseconds;
    std::map<pid_t, unsigned> waited;
    std::unique_lock<std::mutex> hold(mutex_);
    while (!wake_.wait_for(hold, std::chrono::milliseconds(kPollMilliseconds), [this] { return stopping_; })) {
        for (const pid_t pid : children()) {
            if (!waitsInFlock(pid) || ++waited[pid] < limit || !databaseUnchanged())
                continue;
            ended_ = true;
            ::kill(pid, SIGKILL);
        }
    }
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
