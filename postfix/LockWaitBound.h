#ifndef HALVO_POSTFIX_LOCKWAITBOUND_H
#define HALVO_POSTFIX_LOCKWAITBOUND_H

// A bound on postmap's wait for a table's lock. postmap locks the database
// with flock, which any process that can open the file for reading may hold
// (Postfix's daemons do, for a moment at each lookup; the tables are 0644),
// and waits for it without end. While an object lives, a watcher thread
// looks every kPollMilliseconds at the children of this process; one seen
// waiting in flock for kLockWaitSeconds in all is ended (SIGKILL), but only
// while the table's
// database is still the file it was when the object was made, unchanged
// since: a postmap that has written nothing yet leaves, when it is ended,
// the table as it was, and one that has begun its writes is let finish.
// check() then raises PostfixDatabaseError naming the database.

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace halvo {
namespace mail {
namespace postfix {

class LockWaitBound {
public:
    static constexpr unsigned kLockWaitSeconds = 5;
    static constexpr unsigned kPollMilliseconds = 50;

    // tableSpec's database (the text path followed by ".db").
    explicit LockWaitBound(const std::string& tableSpec);
    ~LockWaitBound();

    LockWaitBound(const LockWaitBound&) = delete;
    LockWaitBound& operator=(const LockWaitBound&) = delete;

    // Stops the watcher; raises PostfixDatabaseError "<database>: locked by
    // another process for more than 5 seconds, nothing changed" when it
    // ended a child.
    void check();

private:
    void watch();
    void stop();
    bool databaseUnchanged() const;

    const std::string database_;
    struct stat before_;
    bool known_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    // Set by the watcher under mutex_, read once it has been joined.
    bool ended_ = false;
    std::thread watcher_;
};

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
