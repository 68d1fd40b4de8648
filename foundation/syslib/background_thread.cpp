/*
 * Swaps in a full signal mask for a scope; blocked_ records whether saved_ holds a mask to
 * restore.
 */
#include "foundation/syslib/background_thread.h"

#include <pthread.h>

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

} // namespace halvo
