#ifndef HALVO_FOUNDATION_ERRORS_FATALEXIT_H
#define HALVO_FOUNDATION_ERRORS_FATALEXIT_H

// The end of a program that library code asks for. Library code never exits:
// where a failure must end the program (the error routine with a non-zero
// status), it reports the failure and calls endProgram, which throws a
// FatalExit carrying the exit status. Only a program's entry decides the
// exit: it catches the FatalExit and ends with that status, printing nothing
// more, since the failure was reported already.
//
// FatalExit is deliberately no std::exception: the many places that catch
// std::exception to report a failure, log it or try the next item must not
// take a fatal end for an ordinary failure and carry on where the program
// used to end. Whoever catches everything (catch (...)) to carry on lets a
// FatalExit through first:
//     catch (const halvo::FatalExit&) { throw; }
//
// Header-only, so that the procedural library, which links nothing else of
// foundation/errors, throws it too.

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace halvo {

class FatalExit {
public:
    explicit FatalExit(int status) noexcept : status_(status) {}

    // The status the program ends with.
    int status() const noexcept { return status_; }

private:
    int status_;
};

// Ends the program with status: throws FatalExit(status).
[[noreturn]] inline void endProgram(int status)
{
    throw FatalExit(status);
}

// The end of a forked child that runs code of ours without an exec: what it
// wrote is flushed and it ends with the status at once (_exit), never
// unwinding into the parent's code nor running the parent's exit-time work.
[[noreturn]] inline void endForkedChild(const FatalExit& fatal)
{
    std::fflush(nullptr);
    ::_exit(fatal.status());
}

// Ends the process with the status at once (std::exit), without unwinding:
// only for where a FatalExit cannot travel on, a destructor that runs while
// another exception unwinds.
[[noreturn]] inline void endProgramNow(const FatalExit& fatal)
{
    std::exit(fatal.status());
}

// Runs body in a program's entry: body's result, or the status of a
// FatalExit that left it.
template <class Body>
int statusOfRun(Body&& body)
{
    try {
        return body();
    } catch (const FatalExit& fatal) {
        return fatal.status();
    }
}

}  // namespace halvo

#endif
