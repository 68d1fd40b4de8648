// The help words of the split tools end the program through
// halvo::FatalExit with status 0 after their text is on stdout, and the
// session-data help ends so with the status it is given.
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/FatalEnd.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/frame/StdinHelp.h"

namespace {

namespace split = halvo::mail::mxadm_commands;

const halvo::mail::postfix::mxadm_commands::CommandRow row = {"--help", "", "help", nullptr, nullptr, nullptr};

struct HelpCase {
    const char* name;
    std::function<void()> run;
    int status;
    std::string firstLine;  // of stdout; empty: nothing on stdout
    std::string lastLine;
};

std::string lastLineOf(const std::string& text)
{
    const std::size_t end = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    return end == std::string::npos ? text : text.substr(end + 1);
}

TEST(SplitHelpEnd, HelpWordsEndThroughFatalExitAfterTheirText)
{
    const std::string stdinUsage = "Usage: mxadm <COMMAND> <COMMAND OPTIONS...>[--wait-stdin]\n";
    const std::vector<HelpCase> cases = {
        {"help", [] { split::helpCommand(row, 0, nullptr); }, 0, "Usage: mxadm <COMMAND> <COMMAND OPTIONS...>\n",
         "\t for legacy complete help use ``mxadm --help-legacy''\n"},
        {"help-stdin", [] { split::helpStdinCommand(row, 0, nullptr); }, 0, stdinUsage, "}\n"},
        {"quiet help-stdin", [] { split::quietHelpStdinCommand(row, 0, nullptr); }, 0, "", ""},
        {"stdin help refused", [] { split::printStdinHelp(1, std::cout); }, 1, stdinUsage, "}\n"},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const int status = fatal_end::endStatus(c.run);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.firstLine, out.substr(0, out.find('\n') + 1));
        EXPECT_EQ(c.lastLine, lastLineOf(out)) << "help text cut short";
    }
}

}  // namespace
