#ifndef HALVO_FOUNDATION_SYSLIB_BACKGROUND_THREAD_H
#define HALVO_FOUNDATION_SYSLIB_BACKGROUND_THREAD_H

// Threads that work beside the program's own (a read of the panel's
// database, the watch over a postmap run's lock wait) start with every
// signal blocked. The program's handlers then run only in the thread that
// expects them: above all the SIGCHLD handler of a pipeline run, which the
// run keeps from its own thread while it starts and registers its children,
// and which must not run beside that in another thread.

#include <signal.h>

#include <future>
#include <thread>
#include <utility>

namespace halvo {

// While it lives, every signal is blocked in the calling thread; its end
// sets the mask back.
class ThreadSignalsBlocked {
public:
    ThreadSignalsBlocked() noexcept;
    ~ThreadSignalsBlocked();

    ThreadSignalsBlocked(const ThreadSignalsBlocked &) = delete;
    ThreadSignalsBlocked &operator=(const ThreadSignalsBlocked &) = delete;

private:
    sigset_t saved_;
    bool blocked_;
};

// std::async(std::launch::async, work) in a thread that starts with every
// signal blocked; the caller's mask is as it was. Raises what std::async
// raises.
template <class Work>
auto startInBackground(Work &&work)
{
    const ThreadSignalsBlocked blocked;
    return std::async(std::launch::async, std::forward<Work>(work));
}

// A thread of its own for work, started with every signal blocked (the
// caller's mask is as it was). Raises std::system_error when none can be
// started, std::bad_alloc when its state cannot be made.
template <class Work>
std::thread startThread(Work &&work)
{
    const ThreadSignalsBlocked blocked;
    return std::thread(std::forward<Work>(work));
}

} // namespace halvo

#endif
