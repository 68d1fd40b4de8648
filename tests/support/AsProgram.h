#ifndef HALVO_FOUNDATION_ERRORS_TESTS_ASPROGRAM_H
#define HALVO_FOUNDATION_ERRORS_TESTS_ASPROGRAM_H

// For death tests of library calls that end the program: runs the statement
// in the test's child as a program's entry would, so that the fatal end of
// the library (halvo::FatalExit) becomes the child's exit status.
//     EXPECT_EXIT(halvo::asProgram([&] { sem_lock(-1); }), ExitedWithCode(1), ...);

#include "foundation/errors/FatalExit.h"

namespace halvo {

template <class Statement>
void asProgram(Statement&& statement)
{
    try {
        statement();
    } catch (const FatalExit& fatal) {
        endForkedChild(fatal);
    }
}

}  // namespace halvo

#endif
