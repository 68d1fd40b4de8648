#ifndef HALVO_FOUNDATION_SYSLIB_BACKGROUND_THREAD_H
#define HALVO_FOUNDATION_SYSLIB_BACKGROUND_THREAD_H

// Threads that work beside the program's own (a read of the panel's
// database, the fault-in of a buffer's next pages) start with every signal
// blocked. The program's handlers then run only in the thread that expects
// them: above all the SIGCHLD handler of a pipeline run, which the run keeps
// from its own thread while it starts and registers its children, and
// which must not run beside that in another thread.

#include <signal.h>

#include <exception>
#include <future>
#include <thread>
#include <utility>
#include <vector>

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

// The processors the calling thread may run on (its affinity), at least 1.
unsigned usableProcessors() noexcept;

// A thread of its own for work, started with every signal blocked (the
// caller's mask is as it was). Raises std::system_error when none can be
// started, std::bad_alloc when its state cannot be made.
template <class Work>
std::thread startThread(Work &&work)
{
    const ThreadSignalsBlocked blocked;
    return std::thread(std::forward<Work>(work));
}

// Runs work(0), ..., work(count - 1) side by side, work(0) in the calling
// thread and each other part in a thread of its own (startThread), and
// returns once every part has ended, raising then the exception of the
// first part (in their order) that raised one. A part whose thread cannot
// be started runs in the calling thread after work(0), so the parts must
// not wait for each other. Raises std::bad_alloc before any part runs.
template <class Work>
void runSideBySide(unsigned count, const Work &work)
{
    std::vector<std::exception_ptr> failures(count);
    std::vector<std::thread> threads;
    std::vector<unsigned> unstarted;
    threads.reserve(count);
    unstarted.reserve(count);
    const auto run = [&work, &failures](unsigned part) {
        try {
            work(part);
        } catch (...) {
            failures[part] = std::current_exception();
        }
    };
    for (unsigned part = 1; part < count; part++) {
        try {
            threads.push_back(startThread([&run, part] { run(part); }));
        } catch (...) {
            unstarted.push_back(part);
        }
    }
    if (count > 0)
        run(0);
    for (unsigned part : unstarted)
        run(part);
    for (std::thread &thread : threads)
        thread.join();
    for (const std::exception_ptr &failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace halvo

#endif
