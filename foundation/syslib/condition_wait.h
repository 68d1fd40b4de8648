#ifndef HALVO_FOUNDATION_SYSLIB_CONDITION_WAIT_H
#define HALVO_FOUNDATION_SYSLIB_CONDITION_WAIT_H

// The wait for a condition that another process brings about and that no
// event announces (a daemon's child appearing, a port being freed, a
// service's status script succeeding): wait_for_condition checks it at once
// and then again after pauses that begin at first_pause and double up to
// longest_pause, until it holds or limit has passed since the wait began.
// The last pause is cut so that one last check comes at the limit, and none
// after it; a limit of 0 makes the first check the only one. The wait
// therefore notices the condition within a few milliseconds when it comes
// soon and costs few checks when it comes late or never, and it lasts as
// long as a wait of fixed steps to the same limit. A pause cut short by a
// signal goes on for the time left; a clock that cannot be read ends the
// wait after the check in hand. Pauses and the limit are in milliseconds
// (first_pause at least 1). Returns whether the condition held. Uses
// CLOCK_MONOTONIC, so a change of the wall clock neither lengthens nor
// shortens a wait.

#ifdef __cplusplus

#include <functional>

bool wait_for_condition(const std::function<bool()> &holds, long limit, long first_pause, long longest_pause);

#endif

#endif
