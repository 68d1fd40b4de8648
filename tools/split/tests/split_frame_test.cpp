// The split-tool frame, watched through the six tools and a probe tool run
// as programs (split_tool_probe.cpp): the whole transcript of each case
// (stdout, stderr, exit status) compared at once.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/golden.h"
#include "tests/support/usage_summary.h"

namespace {

using halvo::testing::golden;
using halvo::testing::ProgramRun;
using halvo::testing::runProgram;
using halvo::testing::usageSummary;

// A newline at the end of the text adds no empty element, so "a\nb\n" gives two lines, and empty
// text gives an empty vector. Blank lines inside the text are kept and count towards the totals
// checked below.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The tool name goes in front because the probe program picks its dispatcher by argv[1] and then
// hands on argv shifted by one. The chosen tool thus sees its own name as argv[0] and the first of
// these words as argv[1].
ProgramRun runTool(const std::string& tool, const std::vector<std::string>& words) {
    std::vector<std::string> arguments = {tool};
    arguments.insert(arguments.end(), words.begin(), words.end());
    return runProgram(HALVO_SPLIT_PROBE, arguments);
}

// What one tool's --help-commands table must look like. rows counts the help rows too but not the
// heading, width is the zero-based column where descriptions start, and longest is the name that
// sets it. stdinHelp tells whether the table has a --help-stdin row.
struct HelpTableCase {
    const char* tool;
    std::size_t rows;
    std::size_t width;
    const char* longest;
    bool stdinHelp;
};

class HelpTables : public ::testing::TestWithParam<HelpTableCase> {};

// Checks the column from both sides: a table padded too narrowly pulls description text into the
// name, and one padded too widely leaves a blank at the width.
TEST_P(HelpTables, PadNamesToTheLongestPlusTwo) {
    const HelpTableCase& c = GetParam();
    const ProgramRun run = runTool(c.tool, {"--help-commands"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> list = lines(run.out);
    // Fatal on mismatch, because front() and the index arithmetic on the help rows below rely on
    // this size. The extra line is the heading.
    ASSERT_EQ(list.size(), c.rows + 1);
    EXPECT_EQ(list.front(), "Mxadm commands:");
    bool longestSeen = false;
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::string& line = list[i];
        // The line must reach past the width, or line[c.width] below would not be a character of
        // the description. The name is then found by searching backwards from column width - 1
        // over the padding, so single blanks inside a name such as "-h, --help" stay part of it.
        ASSERT_GT(line.size(), c.width) << line;
        // The name, at least two blanks, and the description at the width.
        const std::string name = line.substr(0, line.find_last_not_of(' ', c.width - 1) + 1);
        // With width 19, the 17 characters of "--restart-service" just fit; a name of 18 would
        // leave one blank and fail.
        EXPECT_LE(name.size() + 2, c.width) << line;
        EXPECT_NE(line[c.width], ' ') << line;
        // The whole name is compared, so the row that justifies the width has to be present
        // itself, not merely a name that begins the same way.
        longestSeen = longestSeen || name == c.longest;
    }
    EXPECT_TRUE(longestSeen) << c.longest;
    // The help rows close the table, in the frame's order.
    std::vector<std::string> helpRows = {"--help-commands", "--help-legacy"};
    // The row sits between --help-legacy and -h, so it has to be appended before the last name.
    if (c.stdinHelp)
        helpRows.push_back("--help-stdin");
    helpRows.push_back("-h, --help");
    // Indexes count back from the end of the list. For domain, 14 lines less 4 help rows gives
    // indexes 10 to 13; for service, 9 less 3 gives 6 to 8.
    for (std::size_t i = 0; i < helpRows.size(); ++i) {
        const std::string& line = list[list.size() - helpRows.size() + i];
        // The blank after the name is compared as well, so that a longer name with the same
        // beginning does not pass.
        EXPECT_EQ(line.substr(0, helpRows[i].size() + 1), helpRows[i] + " ");
    }

    const ProgramRun legacy = runTool(c.tool, {"--help-legacy"});
    EXPECT_EQ(legacy.status, 0);
    // One usage line plus two lines per table row: the 13 rows of domain make 27.
    EXPECT_EQ(lines(legacy.out).size(), 2 * c.rows + 1);
    EXPECT_EQ(lines(legacy.out).front(), "Usage: mxadm [OPTIONS]... ");
}

// Each width is the length of the longest name plus two, as in 37 + 2 = 39 for domain. A new
// command raises rows, and one with a longer name also changes width and longest.
INSTANTIATE_TEST_SUITE_P(SixTools, HelpTables,
                         ::testing::Values(HelpTableCase{"domain", 13, 39, "--remove-domain-from-sender-transport", true},
                                           HelpTableCase{"mailname", 23, 26, "--set-mailbox-disk-quota", true},
                                           HelpTableCase{"server", 10, 26, "--get-mailbox-size-limit", false},
                                           HelpTableCase{"service", 8, 19, "--restart-service", false},
                                           HelpTableCase{"acl", 7, 22, "--remove-badmailfrom", false},
                                           HelpTableCase{"responder", 10, 23, "--reset-autoresponder", false}));

// One run and its exact expected result. argv must hold at least the tool name, since the test
// takes front() and starts the words at begin() + 1.
struct TranscriptCase {
    std::string what;
    std::vector<std::string> argv;  // the tool, then its words
    int status;
    std::string out;
    std::string err;
};

class Transcripts : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(Transcripts, AreWhole) {
    const TranscriptCase& c = GetParam();
    const std::vector<std::string> words(c.argv.begin() + 1, c.argv.end());
    const ProgramRun run = runTool(c.argv.front(), words);
    // The three checks are non-fatal, so a wrong status still lets both streams be shown for the
    // same case.
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, c.out) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
}

// What the error stream writes goes to stderr and, once flushed, to stdout.
TranscriptCase reported(const std::string& what, std::vector<std::string> argv, int status, const std::string& line) {
    return {what, std::move(argv), status, line + "\n", line + "\n"};
}

// A refused command word leaves stdout empty and puts the usage summary on stderr after the error
// line. The reason doubles as the case's name.
TranscriptCase refusedRun(const char* tool, std::vector<std::string> words, const std::string& reason) {
    words.insert(words.begin(), tool);
    return {reason, std::move(words), 1, "", "Error: " + reason + "\n" + usageSummary()};
}

const std::string fatalDomain = "Fatal error: std::runtime_error(bad_name.example - domain has incorrect format.)";

// Command words match exactly: upper case, an added letter and the comma from "-h, --help" are all
// refused, as is an option standing before the command. Help words end with 0 whatever follows
// them. The four tools without a --help-stdin row still accept that word and print nothing.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, Transcripts,
    ::testing::Values(
        refusedRun("domain", {}, "no command specified"),
        refusedRun("mailname", {}, "no command specified"),
        refusedRun("server", {}, "no command specified"),
        refusedRun("service", {}, "no command specified"),
        refusedRun("acl", {}, "no command specified"),
        refusedRun("responder", {}, "no command specified"),
        refusedRun("domain", {"--SET-BOUNCE"}, "invalid command --SET-BOUNCE"),
        refusedRun("mailname", {"--use-stdin-instead-db", "--add-mailbox"}, "invalid command --use-stdin-instead-db"),
        refusedRun("acl", {"--help-commandsx"}, "invalid command --help-commandsx"),
        refusedRun("server", {"-h,"}, "invalid command -h,"),
        TranscriptCase{"domain help words", {"domain", "--help-commands", "--bogus"}, 0,
                       golden("domain-help-commands.txt"), ""},
        TranscriptCase{"domain legacy usage", {"domain", "--help-legacy"}, 0, golden("domain-help-legacy.txt"), ""},
        TranscriptCase{"-h whatever follows", {"service", "-h", "--bogus"}, 0, usageSummary(), ""},
        TranscriptCase{"--help", {"responder", "--help"}, 0, usageSummary(), ""},
        TranscriptCase{"stdin help of mxadm-domain", {"domain", "--help-stdin"}, 0, golden("help-stdin.txt"), ""},
        TranscriptCase{"stdin help of mxadm-mailname", {"mailname", "--help-stdin", "x"}, 0, golden("help-stdin.txt"), ""},
        TranscriptCase{"no stdin help in mxadm-server", {"server", "--help-stdin"}, 0, "", ""},
        TranscriptCase{"no stdin help in mxadm-service", {"service", "--help-stdin"}, 0, "", ""},
        TranscriptCase{"no stdin help in mxadm-acl", {"acl", "--help-stdin"}, 0, "", ""},
        TranscriptCase{"no stdin help in mxadm-responder", {"responder", "--help-stdin"}, 0, "", ""},
        reported("a command the tool has no handler for", {"probe", "--unbuilt"}, 1,
                 "Fatal error: std::logic_error(command --unbuilt has no handler in this tool)")));

// A handler's return value becomes the exit status, of which the system keeps the low eight bits,
// so -1 arrives as 255. A HalvoUtilException shows its bare message, while other standard
// exceptions get the "Fatal error:" prefix with type and text. Something thrown that is no
// standard exception ends with 2 instead of 1.
INSTANTIATE_TEST_SUITE_P(
    Ends, Transcripts,
    ::testing::Values(
        TranscriptCase{"handler result", {"probe", "--result", "7"}, 7, "", ""},
        TranscriptCase{"short word of a row", {"probe", "-r", "0"}, 0, "", ""},
        TranscriptCase{"-1 of a handler", {"probe", "--result", "-1"}, 255, "", ""},
        TranscriptCase{"refused setting",
                       {"probe", "--refuse"},
                       1,
                       "the message size limit exceeds the mailbox size limit\n",
                       "the message size limit exceeds the mailbox size limit\n"},
        reported("standard exception", {"probe", "--fail"}, 1, "Fatal error: std::runtime_error(the step failed)"),
        reported("missing option thrown by a handler", {"probe", "--missing"}, 1,
                 "Fatal error: halvo::mail::mxadm_commands::MissingMandatoryOption(mandatory option "
                 "\"--ip-addr\" is not specified)"),
        reported("no standard exception", {"probe", "--throw"}, 2, "UNSPECIFIED ERROR OCCURED")));

// Empty list items are dropped and repeated --mail-addresses add up; there a semicolon parts
// mailboxes, a comma parts a mailbox from its aliases, and case is kept, so Info and info stay
// separate. The literal holding "\xbc" is split because the c of "cher" would otherwise be read as
// another hex digit. An option error puts its line on both streams but the usage text on stdout
// only. An empty --domain-name reaches the validator and is fatal, while an empty --domains is an
// option error.
INSTANTIATE_TEST_SUITE_P(
    Options, Transcripts,
    ::testing::Values(
        TranscriptCase{"names folded",
                       {"probe", "--names", "--domain-name=Example.COM", "--mailname=Info", "--domains=A.example,,b.EXAMPLE,",
                        "--mailnames=X,Y", "--domain-aliases=a.example, b.example", "--mail-addresses=info,sales;office",
                        "--mail-addresses=Info,y"},
                       0,
                       "domain-name=example.com\nmailname=info\ndomains=a.example,b.example\nmailnames=x,y\n"
                       "domain-aliases=[a.example][b.example]\nmail-addresses=Info:[y];info:[sales];office:;\n",
                       ""},
        TranscriptCase{"domain in ASCII form",
                       {"probe", "--names", "--domain-name=B\xc3\xbc" "cher.example"},
                       0,
                       "domain-name=xn--bcher-kva.example\n",
                       ""},
        // A validator's refusal is no option error: the fatal report alone.
        reported("invalid domain", {"probe", "--names", "--domain-name=bad_name.example"}, 1, fatalDomain),
        reported("invalid domain in a list", {"probe", "--names", "--domain-name=a.example", "--domains=a.example,-x.example"},
                 1, "Fatal error: std::runtime_error(-x.example - domain has incorrect format.)"),
        reported("invalid mailname", {"probe", "--names", "--domain-name=a.example", "--mailname=a@b"}, 1,
                 "Fatal error: std::runtime_error(a@b - local part of mailname has incorrect format.)"),
        reported("empty domain", {"probe", "--names", "--domain-name", ""}, 1,
                 "Fatal error: std::runtime_error( - domain has incorrect format.)"),
        // The option library's errors are answered with the usage text.
        TranscriptCase{"blank inside a domain",
                       {"probe", "--names", "--domain-name=a.example b.example"},
                       1,
                       "the argument ('a.example b.example') for option '--domain-name' is invalid\n" +
                           golden("probe-names-help.txt"),
                       "the argument ('a.example b.example') for option '--domain-name' is invalid\n"},
        TranscriptCase{"empty domain list",
                       {"probe", "--names", "--domain-name=a.example", "--domains", ""},
                       1,
                       "the argument for option '--domains' is invalid\n" + golden("probe-names-help.txt"),
                       "the argument for option '--domains' is invalid\n"},
        TranscriptCase{"missing mandatory option",
                       {"probe", "--names", "--mailname=info"},
                       1,
                       "mandatory option \"--domain-name\" is not specified\n" + golden("probe-names-help.txt"),
                       "mandatory option \"--domain-name\" is not specified\n"},
        TranscriptCase{"stdin flag among the options",
                       {"probe", "--names", "--domain-name=a.example", "--use-stdin-instead-db"},
                       1,
                       "unrecognised option '--use-stdin-instead-db'\n" + golden("probe-names-help.txt"),
                       "unrecognised option '--use-stdin-instead-db'\n"}));

}  // namespace
