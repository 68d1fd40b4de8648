// The guard of the Postfix step: every way the step can end, what it counts
// as and what it reports on the error stream (stderr, repeated on stdout at
// the line end); and the status line.

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "tools/common/SmtpServices.h"

namespace {

using halvo::mail::postfix::mxadm_commands::postfixStepFailed;
using halvo::mail::postfix::mxadm_commands::printStateLine;

// A type of this test's own, so the expected report shows that the guard names the thrown type
// with its namespace, not its base std::logic_error.
struct LogicFault : std::logic_error {
    LogicFault() : std::logic_error("no master.cf") {}
};

TEST(PostfixStepGuard, CountsFailuresAndReportsExceptions)
{
    struct Case {
        const char* title;
        // A plain function pointer: the lambdas below capture nothing and so convert to it. Those
        // that only throw need "-> int", since their return type would otherwise be deduced as
        // void.
        int (*step)();
        bool failed;
        std::string report;
    };
    const Case cases[] = {
        {"success", [] { return 0; }, false, ""},
        {"a non-zero result", [] { return 1; }, true, ""},
        {"an init script's -1", [] { return -1; }, true, ""},
        {"a standard exception", []() -> int { throw std::runtime_error("reload refused"); }, true,
         "Fatal error: std::runtime_error(reload refused)\n"},
        {"an exception of our own type", []() -> int { throw LogicFault(); }, true,
         "Fatal error: (anonymous namespace)::LogicFault(no master.cf)\n"},
        {"anything else", []() -> int { throw 7; }, true, "UNSPECIFIED ERROR OCCURED\n"},
    };
    for (const Case& c : cases) {
        // Both streams are captured anew for each case, so a report is compared with its own case
        // alone.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool failed = postfixStepFailed(c.step);
        // Flushed while the capture still holds, so that text waiting in std::cout counts for this
        // case.
        std::cout.flush();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.failed, failed) << c.title;
        EXPECT_EQ(c.report, err) << c.title;
        EXPECT_EQ(c.report, out) << c.title;
    }
}

TEST(StatusLine, NamesTheComponentAndItsState)
{
    testing::internal::CaptureStdout();
    // State 0 reads as running; 3 and -1 both read as stopped, so the sign of a non-zero state
    // makes no difference.
    printStateLine("authdaemon", 0);
    printStateLine("mta", 3);
    printStateLine("milter", -1);
    std::fflush(stdout);
    EXPECT_EQ("authdaemon is running\nmta is stopped\nmilter is stopped\n",
              testing::internal::GetCapturedStdout());
}

}  // namespace
