#ifndef HALVO_TESTS_SUPPORT_FATALEND_H
#define HALVO_TESTS_SUPPORT_FATALEND_H

// The end of a path that must end the program (a help or usage printer, a
// refused option), run in the test's own process: endStatus gives the
// status of the halvo::FatalExit that left the path, or -1 when it returned.
// A path that exits on the spot instead (std::exit) ends the test program
// at once with a message and status 1, so it can never pass by ending the
// run with status 0.

#include <cstdio>
#include <cstdlib>

#include "foundation/errors/FatalExit.h"

namespace fatal_end {

inline bool& insidePath()
{
    static bool inside = false;
    return inside;
}

inline void failExitInsidePath()
{
    if (!insidePath())
        return;
    std::fputs("the process exited inside a path that must end through halvo::FatalExit\n", stderr);
    std::_Exit(1);
}

template <class Body>
int endStatus(Body&& body)
{
    static const int registered = std::atexit(failExitInsidePath);
    (void)registered;
    insidePath() = true;
    try {
        body();
    } catch (const halvo::FatalExit& fatal) {
        insidePath() = false;
        return fatal.status();
    } catch (...) {
        insidePath() = false;
        throw;
    }
    insidePath() = false;
    return -1;
}

}  // namespace fatal_end

#endif
