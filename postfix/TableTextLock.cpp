#include "postfix/TableTextLock.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <utility>

#include "postfix/TableText.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// A table lock of this thread and how many TableTextLock objects share it.
struct HeldLock {
    pid_t owner;
    std::unique_ptr<ScopedFileLock> lock;
    unsigned holders;
};

// The table locks that this thread holds, by text path. A forked child
// finds its parent's entries here: they are not its own.
thread_local std::map<std::string, HeldLock> heldLocks;

}  // namespace

TableTextLock::TableTextLock(const std::string& tableSpec) : path_(tableTextPath(tableSpec))
{
    const auto held = heldLocks.find(path_);
    if (held != heldLocks.end()) {
        if (held->second.owner == ::getpid()) {
            held->second.holders++;
            return;
        }
        // The parent's lock object is left alone: its descriptor is the
        // parent's lock too.
        held->second.lock.release();
        heldLocks.erase(held);
    }
    std::unique_ptr<ScopedFileLock> lock(new ScopedFileLock(path_));
    heldLocks.emplace(path_, HeldLock{::getpid(), std::move(lock), 1});
}

TableTextLock::~TableTextLock()
{
    const auto held = heldLocks.find(path_);
    if (held != heldLocks.end() && held->second.owner == ::getpid() && --held->second.holders == 0)
        heldLocks.erase(held);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
