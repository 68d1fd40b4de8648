// The deadline of a POP-lock record value: what counts as a number, and the
// 64-bit range.

#include "tools/common/poplock/PopLockRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using halvo::mail::poplock::parsePopLockDeadline;
using halvo::mail::poplock::PopLockRecord;

// For a refused value `deadline` is a filler 0 that the loop does not compare.
struct DeadlineCase {
    std::string value;
    bool valid;
    long long deadline;
};

TEST(PopLockDeadline, ReadsTheSignedDecimalBeforeTheFirstColon)
{
    // The lowest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
    // a long long literal. The last row gives its length, 5, so that the NUL stays inside the
    // text: the digits end after "12", but the deadline part is three characters long, so it is
    // refused.
    const std::vector<DeadlineCase> cases = {
        {"1700000000:jane@example.com", true, 1700000000},
        {"1700000000", true, 1700000000},
        {"1700000000:", true, 1700000000},
        {"12:a:b", true, 12},
        {"+42:x", true, 42},
        {"-42:x", true, -42},
        {"0", true, 0},
        {"-0", true, 0},
        {"007:x", true, 7},
        // Beyond 32 bits: the year-2038 deadlines still count.
        {"2147483648:x", true, 2147483648LL},
        {"9223372036854775807:x", true, 9223372036854775807LL},
        {"-9223372036854775808:x", true, -9223372036854775807LL - 1},
        {"9223372036854775808:x", false, 0},
        {"-9223372036854775809:x", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {":x", false, 0},
        {"+", false, 0},
        {"-:x", false, 0},
        {"+-1:x", false, 0},
        {"-+1:x", false, 0},
        {"++1", false, 0},
        {"abc:x", false, 0},
        {"12a:x", false, 0},
        {"1e3:x", false, 0},
        {"0x10:x", false, 0},
        {"12 :x", false, 0},
        {" 12:x", false, 0},
        {"12\t", false, 0},
        {"1 2", false, 0},
        {std::string("12\0:x", 5), false, 0},
    };
    for (const DeadlineCase &c : cases) {
        // No valid row has the deadline -1, so finding it again after a refusal shows that the
        // variable was left alone.
        long long deadline = -1;
        EXPECT_EQ(c.valid, parsePopLockDeadline(c.value, deadline)) << "value '" << c.value << "'";
        EXPECT_EQ(c.valid ? c.deadline : -1, deadline) << "value '" << c.value << "'";
    }
}

TEST(PopLockDeadline, ReadsBackTheValueThatARecordWrites)
{
    // 2147483647 is the last deadline that fits 32 bits and 4102444800 lies beyond it; the others
    // are zero, a negative number and the 64-bit maximum.
    for (const long long deadline : {0LL, -1LL, 2147483647LL, 4102444800LL, 9223372036854775807LL}) {
        const PopLockRecord record{"10.0.0.1", deadline, "jane@example.com"};
        long long read = 0;
        // Stops the test on a refusal, since `read` would then still hold its starting 0 and match
        // the first deadline by chance.
        ASSERT_TRUE(parsePopLockDeadline(record.value(), read)) << record.value();
        EXPECT_EQ(deadline, read);
    }
}

}  // namespace
