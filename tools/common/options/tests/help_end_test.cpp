// The help, usage and option-error paths of the option framework end the
// program through halvo::FatalExit with their status, after their text is
// written: the program's entry decides the exit.
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/program_options/value_semantic.hpp>

#include "tests/support/FatalEnd.h"
#include "tests/support/golden.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/HelpPrinters.h"

namespace {

using namespace halvo::mail::postfix::mxadm_commands;
using halvo::testing::golden;

// Null handlers and captions are enough here, because the printers read only name, syntax and
// description. The second name is the longer one and so sets the column width of the command list.
const CommandRow rows[] = {
    {"add-domain", "--domain-name=<d>", "adds a domain", nullptr, nullptr, nullptr},
    {"-p, --start-smtpd", "", "starts smtpd", nullptr, nullptr, nullptr},
};
// The size is written by hand and has to match the number of entries in rows, since end() is
// computed from it.
const CommandTable table = {rows, 2};

struct PrinterCase {
    const char* name;
    std::function<void(std::ostream&)> print;
    int status;
    std::string out;
};

TEST(HelpEnd, PrintersWriteTheirTextThenEndThroughFatalExit)
{
    // The command list and the legacy usage are those of the two rows above.
    const std::vector<PrinterCase> cases = {
        {"usage summary", [](std::ostream& out) { printUsageSummary(1, out); }, 1, golden("usage-summary.txt")},
        {"command list", [](std::ostream& out) { printCommandList(table, 0, out); }, 0, golden("command-list.txt")},
        {"legacy usage", [](std::ostream& out) { printLegacyUsage(table, 0, out); }, 0, golden("legacy-usage.txt")},
    };
    for (const PrinterCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        // The printers do not return, so each runs inside endStatus, which yields the status it
        // ended with and lets the loop reach the next case.
        EXPECT_EQ(c.status, fatal_end::endStatus([&] { c.print(out); }));
        EXPECT_EQ(c.out, out.str());
    }
}

struct ParseCase {
    std::vector<std::string> words;  // the command word first
    int status;
    std::string before;  // on stdout before the command's help
};

TEST(HelpEnd, ParseEndsThroughFatalExitAfterTheHelp)
{
    // The first case omits the mandatory domain-name and still expects 0, so help has to be
    // handled before the mandatory check; the last case omits it without asking for help and
    // expects 1.
    const std::vector<ParseCase> cases = {
        {{"probe", "--help"}, 0, ""},
        {{"probe", "-h", "--domain-name=a.example"}, 0, ""},
        {{"probe", "--bogus"}, 1, "unrecognised option '--bogus'\n"},
        {{"probe"}, 1, "mandatory option \"--domain-name\" is not specified\n"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.words.back());
        // A new parser for each case keeps the values of one parse out of the next.
        CommandOptions options("probe a domain", "probe --domain-name=<domain>");
        options.addOption("domain-name", boost::program_options::value<std::string>(), "domain name", true);
        std::vector<char*> argv;
        // The pointers refer to the strings held in cases, which outlive the parse.
        for (const std::string& word : c.words)
            argv.push_back(const_cast<char*>(word.c_str()));
        // parse takes no output stream, so its text is caught from the process's stdout.
        testing::internal::CaptureStdout();
        const int status = fatal_end::endStatus([&] { options.parse(static_cast<int>(argv.size()), argv.data()); });
        const std::string out = testing::internal::GetCapturedStdout();
        std::ostringstream help;
        // The expected help comes from the same parser, so this checks the message, its place
        // before the help and that nothing else is printed, but not the wording of the help.
        options.writeHelp(help);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.before + help.str(), out);
    }
}

}  // namespace
