// The installer's debug switch: set and not exactly "0".

#include <stdlib.h>

#include <gtest/gtest.h>

#include "foundation/syslib/installer_debug.h"

namespace {

// Runs a table of values through one process, so the switch must be read from the environment at
// each call; "00" and "0 " count as on because they differ from the exact text "0".
TEST(InstallerDebug, SetAndNotZeroMeansOn)
{
    struct Case {
        const char* value;  // null: not set
        int enabled;
    } const cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"", 1}, {"00", 1}, {"0 ", 1}, {"no", 1}};
    for (const Case& c : cases) {
        if (c.value == nullptr)
            unsetenv("HALVO_INSTALLER_DEBUG");
        else
            setenv("HALVO_INSTALLER_DEBUG", c.value, 1);
        EXPECT_EQ(c.enabled, installer_debug_enabled()) << (c.value != nullptr ? c.value : "(unset)");
    }
    unsetenv("HALVO_INSTALLER_DEBUG");
}

}  // namespace
