#include <time.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/condition_wait.h"

namespace {

double monotonic_milliseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The checks a wait makes: it is checked at once, again after pauses that
// double from the first to the longest, the last one cut so that a check
// comes at the limit and none after it; it ends at the first check that
// finds the condition. The pauses are sleeps: each is at least as long as
// asked, and may be longer on a loaded machine, which can only save checks.
TEST(ConditionWait, ChecksAtOnceThenAfterDoublingPausesUntilTheLimit)
{
    struct Case {
        std::string label;
        long limit, first, longest;
        int holds_at;      // the check that finds the condition, 0 for none
        bool expected;
        int most_checks;   // with every pause exactly as asked
    };
    const std::vector<Case> cases = {
        {"no limit, never holds", 0, 1, 20, 0, false, 1},
        {"no limit, holds at once", 0, 1, 20, 1, true, 1},
        {"holds at the fourth check", 5000, 1, 20, 4, true, 4},
        // Checks at 0, 10, 30, 70, 120, 170 and 200 ms.
        {"never holds", 200, 10, 50, 0, false, 7},
        // A longest pause shorter than the first keeps the first.
        {"longest below first", 100, 40, 10, 0, false, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<double> checks;
        const double start = monotonic_milliseconds();
        const bool held = wait_for_condition(
            [&] {
                checks.push_back(monotonic_milliseconds());
                return static_cast<int>(checks.size()) == c.holds_at;
            },
            c.limit, c.first, c.longest);
        EXPECT_EQ(c.expected, held);
        ASSERT_FALSE(checks.empty());
        EXPECT_LE(static_cast<int>(checks.size()), c.most_checks);
        if (c.holds_at != 0 && c.holds_at <= c.most_checks)
            EXPECT_EQ(c.holds_at, static_cast<int>(checks.size()));
        // The first check comes at once; the last one of a wait that failed
        // comes at the limit (not before it), and never one more.
        EXPECT_LE(checks.front() - start, 1000.0);
        if (!held && c.limit > 0) {
            EXPECT_LE(2u, checks.size());
            EXPECT_LE(c.limit, checks.back() - checks.front() + 1.0);
        }
        // Each pause is at least the one asked for, cut at the limit.
        long pause = c.first;
        for (size_t at = 1; at < checks.size(); ++at) {
            const double left = c.limit - (checks[at - 1] - checks.front());
            EXPECT_LE(std::min(static_cast<double>(pause), left) - 1.0, checks[at] - checks[at - 1]) << "pause " << at;
            pause = std::max(std::min(pause * 2, c.longest), c.first);
        }
    }
}

}  // namespace
