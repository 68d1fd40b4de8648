/*
 * Checks the backward digit writer at zero, around a change of length and at both ends of the int
 * range, and checks that the string form gives the same text.
 */
#include "tools/common/decimal/IntToDecimal.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(IntToDecimal, WritesSignAndDigitsRightBeforeEndWithoutOverflow)
{
    const struct {
        int value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {10, "10"},
        {-10, "-10"},
        {1234567890, "1234567890"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
        {INT_MIN + 1, "-2147483647"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Guard bytes on both sides show that nothing outside the text is
        // written and that no terminating zero is added.
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        // The longest text, "-2147483648", has 11 characters, so 12 leaves one guard byte before
        // it and four behind.
        char* const end = buffer + 12;
        char* const first = halvo::intToDecimal(c.value, end);
        EXPECT_EQ(c.text, std::string(first, end));
        // For "-7" the text starts at offset 10, so ten guard bytes must be intact.
        EXPECT_EQ(std::string(buffer, first), std::string(first - buffer, '#'));
        EXPECT_EQ(std::string(end, buffer + sizeof buffer), "####");
        EXPECT_EQ(c.text, halvo::intToDecimalText(c.value));
    }
}

}  // namespace
