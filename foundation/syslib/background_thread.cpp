#include "foundation/syslib/background_thread.h"

#include <pthread.h>
#include <sched.h>

namespace halvo {

ThreadSignalsBlocked::ThreadSignalsBlocked() noexcept
{
    sigset_t all;
    sigfillset(&all);
    blocked_ = pthread_sigmask(SIG_SETMASK, &all, &saved_) == 0;
}

ThreadSignalsBlocked::~ThreadSignalsBlocked()
{
    if (blocked_)
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

unsigned usableProcessors() noexcept
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) != 0)
        return 1;
    const int count = CPU_COUNT(&processors);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

} // namespace halvo
