// mxadm run as a program: its help texts, its refusals and what its
// dispatcher hands to a handler (through a probe table), stdout, stderr and
// exit status compared whole.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mxadm/CommandHelpTable.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/golden.h"
#include "tests/support/usage_summary.h"

namespace {

using halvo::testing::golden;
using halvo::testing::ProgramRun;
using halvo::testing::runProgram;
using halvo::testing::usageSummary;
using halvo::mail::postfix::mxadm_commands::CommandHandler;
using halvo::mail::postfix::mxadm_commands::CommandRow;
using halvo::mail::postfix::mxadm_commands::commandHelpTable;

struct RunCase {
    std::vector<std::string> arguments;
    int status;
    std::string out;  // a golden file's name when it ends in ".txt"
    std::string err;
    std::string input;  // stdin, none when empty
};

std::string expand(const std::string& text) {
    const std::string suffix = ".txt";
    if (text.size() > suffix.size() &&
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        return golden(text);
    return text;
}

void expectRun(const char* program, const RunCase& c) {
    const ProgramRun run = runProgram(program, c.arguments, c.input);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(expand(c.out), run.out);
    EXPECT_EQ(expand(c.err), run.err);
}

RunCase refused(std::vector<std::string> arguments, const std::string& reason) {
    return {std::move(arguments), 1, "", "Error: " + reason + "\n" + usageSummary(), ""};
}

class Mxadm : public ::testing::TestWithParam<RunCase> {};

TEST_P(Mxadm, Run) {
    expectRun(HALVO_MXADM, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Help, Mxadm,
    ::testing::Values(
        RunCase{{"--help-commands"}, 0, "help-commands.txt", "", ""},
        RunCase{{"--help-commands", "--bogus", "x"}, 0, "help-commands.txt", "", ""},
        RunCase{{"--help-legacy"}, 0, "help-legacy.txt", "", ""},
        RunCase{{"-h"}, 0, usageSummary(), "", ""},
        RunCase{{"--help", "--add-domain", "more"}, 0, usageSummary(), "", ""},
        RunCase{{"--help-legacy", "--use-stdin-instead-db"}, 0, "help-legacy.txt", "", ""},
        RunCase{{"--use-stdin-instead-db", "--help-commands"}, 0, "help-commands.txt", "", ""}));

INSTANTIATE_TEST_SUITE_P(
    Refused, Mxadm,
    ::testing::Values(refused({}, "no command specified"),
                      refused({"--use-stdin-instead-db"}, "no command specified"),
                      refused({"--Add-Mailbox"}, "invalid command --Add-Mailbox"),
                      refused({"--add-mail", "--domain-name=example.com"},
                              "invalid command --add-mail"),
                      refused({"add-mailbox"}, "invalid command add-mailbox"),
                      refused({"-p, --start-smtpd"}, "invalid command -p, --start-smtpd"),
                      refused({"-x"}, "invalid command -x"),
                      refused({"", "--help-commands"}, "invalid command "),
                      // The flag is no command word, a second copy of it neither.
                      refused({"--use-stdin-instead-db", "--use-stdin-instead-db"},
                              "invalid command --use-stdin-instead-db")));

// The 76 rows carry 89 distinct words; every word finds its own row, and no
// two rows share a handler (a row pointing at its neighbour's handler would
// run the wrong command). What each handler does is shown by its own tests.
TEST(MxadmTable, EveryWordFindsItsRow) {
    ASSERT_EQ(76u, commandHelpTable.size);
    std::set<std::string> words;
    std::set<CommandHandler> handlers;
    size_t wordCount = 0;
    for (const CommandRow& row : commandHelpTable) {
        ASSERT_NE(nullptr, row.handler) << row.name;
        handlers.insert(row.handler);
        std::string name = row.name;
        std::vector<std::string> rowWords;
        for (std::string::size_type comma; (comma = name.find(", ")) != std::string::npos;
             name.erase(0, comma + 2))
            rowWords.push_back(name.substr(0, comma));
        rowWords.push_back(name);
        for (const std::string& word : rowWords) {
            ++wordCount;
            words.insert(word);
            EXPECT_EQ(&row, commandHelpTable.find(word)) << word;
        }
    }
    EXPECT_EQ(89u, wordCount);
    EXPECT_EQ(89u, words.size());
    EXPECT_EQ(76u, handlers.size());
}

// A command's own help is made of its row: a handler that wrote a text of
// its own would show here. A row holds both texts or neither (a command
// without options).
TEST(MxadmTable, EachCommandsOwnHelpIsTheOneOfItsRow) {
    size_t withOptions = 0;
    for (const CommandRow& row : commandHelpTable) {
        ASSERT_EQ(row.optionsCaption == nullptr, row.usage == nullptr) << row.name;
        if (row.usage == nullptr)
            continue;
        ++withOptions;
        const std::string name = row.name;
        const std::string word = name.substr(name.rfind(' ') + 1);
        const std::string caption = row.optionsCaption;
        const std::string head = caption + "\nUsage: " + row.usage + "\nAllowed options to " + caption + ":\n";
        const ProgramRun run = runProgram(HALVO_MXADM, {word, "--help"}, "");
        EXPECT_EQ(0, run.status) << word;
        EXPECT_EQ(head, run.out.substr(0, head.size())) << word;
        EXPECT_EQ("", run.err) << word;
    }
    EXPECT_EQ(52u, withOptions);
}

const std::string stdinData =
    "domain: example.com;\n"
    "mailbox_list: info admin;\n"
    "dom_aliases: example.net;\n";

const std::string stdinDataSeen =
    "domain: example.com\n"
    "mailbox_list: info admin\n"
    "mail_aliases:\n"
    "dom_aliases: example.net\n";

class Dispatcher : public ::testing::TestWithParam<RunCase> {};

TEST_P(Dispatcher, Run) {
    expectRun(HALVO_DISPATCH_PROBE, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    StdinFlag, Dispatcher,
    ::testing::Values(
        // Without the flag the data on stdin is not read.
        RunCase{{"--show", "a"}, 0, "argc=2\nargv[0]=--show\nargv[1]=a\nno stdin data\n", "",
                stdinData},
        // Before the command word or among its options: taken out, data read.
        RunCase{{"--use-stdin-instead-db", "--show", "a"},
                0,
                "argc=2\nargv[0]=--show\nargv[1]=a\n" + stdinDataSeen,
                "",
                stdinData},
        RunCase{{"-w", "a", "--use-stdin-instead-db", "b"},
                0,
                "argc=3\nargv[0]=-w\nargv[1]=a\nargv[2]=b\n" + stdinDataSeen,
                "",
                stdinData},
        // The second copy is an ordinary word of the command.
        RunCase{{"--use-stdin-instead-db", "--show", "--use-stdin-instead-db"},
                0,
                "argc=2\nargv[0]=--show\nargv[1]=--use-stdin-instead-db\n" + stdinDataSeen,
                "",
                stdinData},
        // With the flag but nothing on stdin the run goes on without data.
        RunCase{{"--show", "--use-stdin-instead-db"}, 0, "argc=1\nargv[0]=--show\nno stdin data\n",
                "", ""},
        // A command with an option parser refuses the second copy.
        RunCase{{"--options", "--use-stdin-instead-db", "--name=x", "--use-stdin-instead-db"},
                1,
                "unrecognised option '--use-stdin-instead-db'\n" + golden("dispatch-probe-options-help.txt"),
                "unrecognised option '--use-stdin-instead-db'\n", ""},
        RunCase{{"--use-stdin-instead-db", "--options", "--name=x"}, 0, "parsed\n", "", ""}));

INSTANTIATE_TEST_SUITE_P(
    HandlerEnd, Dispatcher,
    ::testing::Values(
        RunCase{{"--minus-one"}, 255, "", "", ""},
        // A standard exception: the fatal report on stderr and, flushed, on
        // stdout; anything else: the unspecified error and status 2.
        RunCase{{"--throw"}, 1, "Fatal error: std::runtime_error(probe failure)\n",
                "Fatal error: std::runtime_error(probe failure)\n", ""},
        RunCase{{"--use-stdin-instead-db", "--throw"}, 1,
                "Fatal error: std::runtime_error(probe failure)\n",
                "Fatal error: std::runtime_error(probe failure)\n", stdinData},
        RunCase{{"--throw-int"}, 2, "UNSPECIFIED ERROR OCCURED\n", "UNSPECIFIED ERROR OCCURED\n",
                ""}));

}  // namespace

// A command that neither ciphers nor queries starts without libcrypto, the
// MariaDB client and SQLite, which the library opens on first use: the
// dynamic loader's own record of the files it loads tells.
TEST(MxadmStart, OpensNoLibraryTheCommandDoesNotUse) {
#ifdef HALVO_SANITIZED_BUILD
    GTEST_SKIP() << "the checked build records every library the program links (no --as-needed)";
#endif
    ASSERT_EQ(0, setenv("LD_DEBUG", "files", 1));
    const halvo::testing::ProgramRun run = halvo::testing::runProgram(HALVO_MXADM, {"--help-commands"});
    unsetenv("LD_DEBUG");
    EXPECT_EQ(0, run.status);
    ASSERT_NE(std::string::npos, run.err.find("file=libc.so.6")) << "no record of the loader";
    for (const char* library : {"libcrypto.so", "libssl.so", "libmariadb.so", "libsqlite3.so"})
        EXPECT_EQ(std::string::npos, run.err.find(library)) << library;
}
