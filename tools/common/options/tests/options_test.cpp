// The option parser and the option types, watched through a probe command
// run as a program: stdout, stderr and exit status compared whole.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/golden.h"

namespace {

using halvo::testing::golden;
using halvo::testing::ProgramRun;
using halvo::testing::runProgram;

struct OptionCase {
    std::vector<std::string> argv;  // the command word first
    int status;
    std::string out;  // on an error: the message, then the help
    std::string err;
};

// An option error: the message on stderr and, flushed from the error
// stream, on stdout before the command's help; exit status 1.
OptionCase refused(std::vector<std::string> argv, const std::string& message,
                   const std::string& help) {
    return {std::move(argv), 1, message + "\n" + help, message + "\n"};
}

OptionCase parsed(std::vector<std::string> argv, const std::string& out) {
    return {std::move(argv), 0, out, ""};
}

class CommandOptionsCase : public ::testing::TestWithParam<OptionCase> {};

TEST_P(CommandOptionsCase, ParsesOrReportsWhole) {
    const OptionCase& c = GetParam();
    const ProgramRun run = runProgram(HALVO_OPTION_PROBE, c.argv);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(c.out, run.out);
    EXPECT_EQ(c.err, run.err);
}

INSTANTIATE_TEST_SUITE_P(
    MandatoryAndHelp, CommandOptionsCase,
    ::testing::Values(
        // Of several missing mandatory options the last declared is reported.
        refused({"--two-mandatory"}, "mandatory option \"--mailname\" is not specified",
                golden("two-mandatory-help.txt")),
        refused({"--two-mandatory", "--mailname=info"},
                "mandatory option \"--domain-name\" is not specified", golden("two-mandatory-help.txt")),
        parsed({"--two-mandatory", "--mailname", "info", "--domain-name=example.com",
                "--disk-quota=-1"},
               "domain-name=example.com\nmailname=info\ndisk-quota=-1\n"),
        // Help comes before the mandatory check, but after the parse.
        parsed({"--two-mandatory", "--help"}, golden("two-mandatory-help.txt")),
        parsed({"--two-mandatory", "-h", "--mailname=info"}, golden("two-mandatory-help.txt")),
        refused({"--two-mandatory", "--help", "--bogus"}, "unrecognised option '--bogus'",
                golden("two-mandatory-help.txt")),
        // No abbreviated long options.
        refused({"--two-mandatory", "--domain=example.com", "--mailname=info"},
                "unrecognised option '--domain=example.com'", golden("two-mandatory-help.txt")),
        refused({"--two-mandatory", "--domain-name"},
                "the required argument for option '--domain-name' is missing",
                golden("two-mandatory-help.txt")),
        refused({"--two-mandatory", "--domain-name=a", "--domain-name=b", "--mailname=m"},
                "option '--domain-name' cannot be specified more than once",
                golden("two-mandatory-help.txt")),
        refused({"--two-mandatory", "--domain-name=a", "--mailname=m", "--disk-quota=10k"},
                "the argument ('10k') for option '--disk-quota' is invalid",
                golden("two-mandatory-help.txt"))));

INSTANTIATE_TEST_SUITE_P(
    ShortnameFormat, CommandOptionsCase,
    ::testing::Values(
        parsed({"--account-format", "--account-format=compound"}, "account-format=0\n"),
        parsed({"--account-format", "--account-format", "both"}, "account-format=1\n"),
        refused({"--account-format", "--account-format=Compound"},
                "the argument ('Compound') for option '--account-format' is invalid",
                golden("account-format-help.txt")),
        refused({"--account-format", "--account-format=both", "--account-format=both"},
                "option '--account-format' cannot be specified more than once",
                golden("account-format-help.txt"))));

INSTANTIATE_TEST_SUITE_P(
    IPMask, CommandOptionsCase,
    ::testing::Values(
        parsed({"--netmask", "--netmask=128"}, "netmask=128\n"),
        parsed({"--netmask", "--netmask=0"}, "netmask=0\n"),
        parsed({"--netmask", "--netmask=024"}, "netmask=24\n"),
        // A plus sign and blanks around the digits are read as the number;
        // a value without a digit makes no netmask.
        parsed({"--netmask", "--netmask=+24"}, "netmask=24\n"),
        parsed({"--netmask", "--netmask", " 24 "}, "netmask=24\n"),
        refused({"--netmask", "--netmask=+"},
                "the argument ('+') for option '--netmask' is invalid", golden("netmask-help.txt")),
        refused({"--netmask", "--netmask=+ "},
                "the argument ('+ ') for option '--netmask' is invalid", golden("netmask-help.txt")),
        parsed({"--netmask", "-D", "--netmask", "8"}, "netmask=8\nmail-domain-disabled\n"),
        refused({"--netmask", "--netmask=129"},
                "the argument ('129') for option '--netmask' is invalid", golden("netmask-help.txt")),
        refused({"--netmask", "--netmask=-1"},
                "the argument ('-1') for option '--netmask' is invalid", golden("netmask-help.txt")),
        refused({"--netmask", "--netmask", ""},
                "the argument for option '--netmask' is invalid", golden("netmask-help.txt")),
        refused({"--netmask", "--netmask=24a"},
                "the argument ('24a') for option '--netmask' is invalid", golden("netmask-help.txt")),
        refused({"--netmask", "--netmask=65536"},
                "the argument ('65536') for option '--netmask' is invalid", golden("netmask-help.txt"))));

INSTANTIATE_TEST_SUITE_P(
    SelectedMailComponents, CommandOptionsCase,
    ::testing::Values(
        parsed({"--components", "--mail-component=smtp", "--mail-component", "smtps"},
               "mail-component=6\n"),
        parsed({"--components", "--mail-component=milter", "--mail-component=milter"},
               "mail-component=256\n"),
        parsed({"--components", "--mail-component=all"}, "mail-component=65535\n"),
        parsed({"--components"}, "mail-component=65535\n"),
        refused({"--components", "--mail-component=mta", "--mail-component=authdaemon"},
                "the argument ('unknown component authdaemon') for option '--mail-component' "
                "is invalid",
                golden("components-help.txt")),
        refused({"--components", "--mail-component=SMTP"},
                "the argument ('unknown component SMTP') for option '--mail-component' "
                "is invalid",
                golden("components-help.txt"))));

// The options a command's row names are declared on the parser made from
// the row, before the handler's own: in its help, its parse and its
// mandatory check.
INSTANTIATE_TEST_SUITE_P(
    OptionsOfTheRow, CommandOptionsCase,
    ::testing::Values(
        parsed({"--row-options", "--help"}, golden("row-options-help.txt")),
        parsed({"--row-options", "--domain-name=example.com", "--disk-quota=5"},
               "domain-name=example.com\ndisk-quota=5\n"),
        refused({"--row-options", "--disk-quota=5"}, "mandatory option \"--domain-name\" is not specified",
                golden("row-options-help.txt"))));

// Reading an option that was not given is no option error: the bad cast
// leaves the handler and ends the run with the fatal report.
TEST(CommandOptions, ValueOfAnOptionNotGivenIsAFatalError) {
    const ProgramRun run = runProgram(HALVO_OPTION_PROBE, {"--unread"});
    const std::string report =
        "Fatal error: boost::wrapexcept<boost::bad_any_cast>(boost::bad_any_cast: failed "
        "conversion using boost::any_cast)\n";
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(report, run.out);
    EXPECT_EQ(report, run.err);
}

}  // namespace
