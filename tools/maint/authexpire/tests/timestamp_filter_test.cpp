// The cleanup's line filter on dump lines, at a fixed time: which locks
// stay, how a kept line is written back, and what a malformed one reports.

#include "tools/maint/authexpire/TimestampFilter.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using halvo::mail::poplock::PopLockLineFilter;
using halvo::mail::poplock::TimestampFilter;
using halvo::mail::postfix::database::PassThroughElementFilterRef;

const long long kNow = 1700000000;

struct LineCase {
    std::string line;
    // The line written back, or "" when it is dropped.
    std::string kept;
    // What std::clog gets.
    std::string report;
};

TEST(PopLockLineFilter, KeepsALockOnlyWhileTheTimeIsBeforeItsDeadline)
{
    // The value -1 is a valid number, so that record counts as expired and is dropped without a
    // report; 9223372036854775808 is one above the largest 64-bit signed number and is reported as
    // malformed. A key with nothing after it gets a message of its own, while a key followed only
    // by blanks is dropped silently.
    const std::vector<LineCase> cases = {
        {"10.0.0.1\t1699999999:a@example.com", "", ""},
        {"10.0.0.1\t1700000000:a@example.com", "", ""},
        {"10.0.0.1\t1700000001:a@example.com", "10.0.0.1 1700000001:a@example.com", ""},
        {"10.0.0.2 1700000001", "10.0.0.2 1700000001", ""},
        {"10.0.0.2 1700000000", "", ""},
        {"10.0.0.3 \t  1700000001:b@example.com \t ", "10.0.0.3 1700000001:b@example.com", ""},
        {"10.0.0.4 1700000001:c d\t:e", "10.0.0.4 1700000001:c d\t:e", ""},
        {"10.0.0.5 +1700000001:x", "10.0.0.5 +1700000001:x", ""},
        {"::1 4102444800:ipv6@example.com", "::1 4102444800:ipv6@example.com", ""},
        {"10.0.0.6 -1:x", "", ""},
        {"10.0.0.7 never:x", "", "invalid deadline in lock value 'never:x'\n"},
        {"10.0.0.7 17000 00001:x", "", "invalid deadline in lock value '17000 00001:x'\n"},
        {"10.0.0.7 :x", "", "invalid deadline in lock value ':x'\n"},
        {"10.0.0.7 9223372036854775808:x", "", "invalid deadline in lock value '9223372036854775808:x'\n"},
        {"10.0.0.8", "", "invalid key/value '10.0.0.8'\n"},
        {"10.0.0.9 \t ", "", ""},
    };
    std::ostringstream report;
    // clog writes into a local buffer until the end of the loop. The checks inside are EXPECTs,
    // which do not leave the test on failure, so the old buffer is put back before this one is
    // destroyed.
    std::streambuf *const saved = std::clog.rdbuf(report.rdbuf());
    for (const LineCase &c : cases) {
        report.str("");
        PopLockLineFilter filter{PassThroughElementFilterRef(), TimestampFilter(kNow)};
        // filterLine may rewrite its argument, so it gets a copy and c.line still names the case
        // in a failure message.
        std::string line = c.line;
        const bool kept = filter.filterLine(line);
        EXPECT_EQ(!c.kept.empty(), kept) << c.line;
        if (kept) {
            EXPECT_EQ(c.kept, line) << c.line;
        }
        EXPECT_EQ(c.report, report.str()) << c.line;
    }
    std::clog.rdbuf(saved);
}

// Were the deadline cut to a signed 32-bit number, 4102444801 would become -192522495, which is
// below the time 4102444800, and the record that must stay would be dropped.
TEST(TimestampFilter, JudgesDeadlinesBeyondThe32BitRange)
{
    std::string before = "4102444800:a";
    std::string after = "4102444801:a";
    const TimestampFilter filter(4102444800LL);
    EXPECT_FALSE(filter(before));
    EXPECT_TRUE(filter(after));
    EXPECT_EQ("4102444801:a", after);
}

}  // namespace
