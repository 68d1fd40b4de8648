// The status field of a panel list row: wholly a number in the base its
// prefix chooses.

#include <gtest/gtest.h>

#include "tools/maint/rostadm/ListEntries.h"

namespace {

TEST(ListStatus, WhollyANumberInItsBase)
{
    struct Case {
        const char* text;
        int valid;
        int value;
    } const cases[] = {
        {"0", 1, 0},   {"1", 1, 1},   {"0x0", 1, 0},          {"0x3", 1, 3},  {"010", 1, 8},
        {"-2", 1, -2}, {"1a", 0, 0},  {"", 0, 0},             {" 1 ", 0, 0},  {"0x", 0, 0},
        {"08", 0, 0},  {"1 ", 0, 0},  {"99999999999", 0, 0},
    };
    for (const Case& c : cases) {
        int value = 12345;
        EXPECT_EQ(c.valid, parse_list_status(c.text, &value)) << c.text;
        EXPECT_EQ(c.valid ? c.value : 12345, value) << c.text;
    }
    EXPECT_EQ(0, parse_list_status(nullptr, nullptr));
}

}  // namespace
