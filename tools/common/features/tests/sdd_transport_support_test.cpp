// The Postfix version texts that have the sender-dependent default
// transport, and those that do not.
#include <string>

#include <gtest/gtest.h>

#include "tools/common/features/SddTransportSupport.h"

namespace {

using halvo::mail::postfix::mxadm_commands::versionSupportsSddTransportMaps;

// The cases fix numeric comparison: in "2.10.3" the 10 beats 7, though as text it would sort
// lower. "3" is decided by its first part, "2.6x.9" counts as 2.6, and the overlong part stays at
// the largest value instead of wrapping round.
TEST(SddTransportSupport, VersionPartsAreComparedFromTheLeftWith2And7)
{
    struct Case {
        const char* version;
        bool supported;
    } const cases[] = {
        {"2.7", true},        {"2.7.5", true},       {"2.8.1", true},    {"2.10.3", true},
        {"3.1.0", true},      {"3.7.11\n", true},    {"3", true},        {"10.0", true},
        {"2.6.5", false},     {"2.6", false},        {"2", false},       {"1.99", false},
        {"", false},          {"2.7-RC1", true},     {"2.6x.9", false},  {"2.07", true},
        {"2.99999999999999999999999", true},
    };
    // The quotes in the failure message make the empty version visible.
    for (const Case& c : cases)
        EXPECT_EQ(c.supported, versionSupportsSddTransportMaps(c.version)) << '"' << c.version << '"';
}

}  // namespace
