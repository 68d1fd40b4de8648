/*
 * Polls a condition with growing pauses until it holds or the limit in milliseconds runs out, on a
 * clock that setting the system time does not move. Each round tests before looking at the
 * deadline, so even a limit of 0 gets one test.
 */
#include "foundation/syslib/condition_wait.h"

#include <errno.h>
#include <time.h>

namespace {

constexpr long long kNanosecondsPerMillisecond = 1000000LL;
constexpr long long kNanosecondsPerSecond = 1000000000LL;

bool now(long long &nanoseconds)
{
    struct timespec time;
    if (clock_gettime(CLOCK_MONOTONIC, &time) != 0)
        return false;
    nanoseconds = static_cast<long long>(time.tv_sec) * kNanosecondsPerSecond + time.tv_nsec;
    return true;
}

// Sleeps until the monotonic clock reads at least until; false when the
// sleep cannot be made.
bool sleep_until(long long until)
{
    struct timespec wake;
    wake.tv_sec = static_cast<time_t>(until / kNanosecondsPerSecond);
    wake.tv_nsec = static_cast<long>(until % kNanosecondsPerSecond);
    int result;
    // The wake time is absolute, so sleeping again after a signal does not lengthen the wait.
    while ((result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr)) == EINTR) {
    }
    return result == 0;
}

}  // namespace

bool wait_for_condition(const std::function<bool()> &holds, long limit, long first_pause, long longest_pause)
{
    long long start = 0;
    if (!now(start))
        return holds();
    const long long end = start + static_cast<long long>(limit) * kNanosecondsPerMillisecond;
    long long pause = static_cast<long long>(first_pause > 0 ? first_pause : 1) * kNanosecondsPerMillisecond;
    const long long longest = static_cast<long long>(longest_pause) * kNanosecondsPerMillisecond;
    for (;;) {
        if (holds())
            return true;
        long long checked = 0;
        if (!now(checked) || checked >= end)
            return false;
        // Cutting the pause at the deadline leaves one last test there.
        const long long wake = checked + pause < end ? checked + pause : end;
        if (!sleep_until(wake))
            return holds();
        // With a first pause of 10 and a longest of 50, the pauses are 10, 20, 40, 50, 50; a first
        // pause above the longest stays unchanged.
        pause = pause * 2 < longest ? pause * 2 : (longest > pause ? longest : pause);
    }
}
