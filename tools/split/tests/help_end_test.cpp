// The help words of the split tools end the program through
// halvo::FatalExit with status 0 after their text is on stdout, and the
// session-data help ends so with the status it is given.
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FatalEnd.h"
#include "tests/support/golden.h"
#include "tests/support/usage_summary.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/frame/StdinHelp.h"

namespace {

namespace split = halvo::mail::mxadm_commands;
using halvo::testing::golden;
using halvo::testing::usageSummary;

const halvo::mail::postfix::mxadm_commands::CommandRow row = {"--help", "", "help", nullptr, nullptr, nullptr};

struct HelpCase {
    const char* name;
    std::function<void()> run;
    int status;
    std::string out;  // the whole of stdout
};

TEST(SplitHelpEnd, HelpWordsEndThroughFatalExitAfterTheirText)
{
    const std::vector<HelpCase> cases = {
        {"help", [] { split::helpCommand(row, 0, nullptr); }, 0, usageSummary()},
        {"help-stdin", [] { split::helpStdinCommand(row, 0, nullptr); }, 0, golden("help-stdin.txt")},
        {"quiet help-stdin", [] { split::quietHelpStdinCommand(row, 0, nullptr); }, 0, ""},
        {"stdin help refused", [] { split::printStdinHelp(1, std::cout); }, 1, golden("help-stdin.txt")},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const int status = fatal_end::endStatus(c.run);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.out, out);
    }
}

}  // namespace
