// Command execution with real children (sh, cat, head, tr): what the child
// gets as streams, environment and descriptors, what the run captures and
// returns, and the command-failure report, also through the main routine.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FatalReport.h"
#include "foundation/errors/Traceable.h"
#include "foundation/process/ExecCmd.h"
#include "foundation/process/ForkExec.h"
#include "tests/support/fs_util_child.h"

namespace {

using halvo::ExecCmd;
using ExecFailure = halvo::Exc<&halvo::ExecCmd::Failed>;

// Builds `/bin/sh -c <script>` without starting it, so a caller can still add input or environment
// before run(). The script travels as one argument, so its quotes and operators are read by the
// child shell alone.
std::unique_ptr<ExecCmd> shell(const std::string& script) {
    std::unique_ptr<ExecCmd> command(new ExecCmd("/bin/sh"));
    command->addArgument("-c").addArgument(script);
    return command;
}

// The three results of a run, compared together. The case tables fill it by position, so {7,
// "out", "err"} depends on the order code, stdout, stderr.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Does one complete run and copies the results out, because the command object is gone when this
// returns. Tests that need the command afterwards, for its flags or a second run, use shell()
// directly.
Outcome runShell(const std::string& script, const std::string& input = "") {
    std::unique_ptr<ExecCmd> command = shell(script);
    command->setStdinText(input);
    // The run has to come before the two texts are read, since it is what fills them.
    const int code = command->run();
    return Outcome{code, command->stdoutText(), command->stderrText()};
}

// Uses EXPECT rather than ASSERT, so a wrong exit code does not hide a wrong stdout or stderr. The
// text in `what` tells which table row failed.
void expectOutcome(const Outcome& expected, const Outcome& got, const std::string& what) {
    EXPECT_EQ(expected.code, got.code) << what;
    EXPECT_EQ(expected.out, got.out) << what;
    EXPECT_EQ(expected.err, got.err) << what;
}

// Lists the descriptors the shell holds; the glob's own directory descriptor
// is gone again when each entry is tested.
const char kListDescriptors[] =
    "for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo \"${f##*/}\"; done; exit 0";

// Tells whether SIGPIPE handling during a write left a trace in this thread. A mask still set
// would change later tests, and a signal still pending would strike as soon as it was unblocked.
bool sigpipeBlockedOrPending() {
    sigset_t mask, pending;
    // With a null new set the call changes nothing and just reports the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    return sigismember(&mask, SIGPIPE) == 1 || sigismember(&pending, SIGPIPE) == 1;
}

// ------------------------------------------------------------ the runs --

TEST(ExecCmdRun, ReturnsTheExitCodeAndKeepsBothOutputs) {
    struct Case {
        const char* script;
        Outcome expected;
    };
    // The outputs lack a line feed where the script prints none, so nothing may be added. 255, the
    // highest exit code, stays 255, while a child killed by a signal has no exit code and gives
    // -1; what it printed before, "before\n", is kept.
    const std::vector<Case> cases = {
        {"echo hello", {0, "hello\n", ""}},
        {"printf out; printf err >&2; exit 7", {7, "out", "err"}},
        {"exit 255", {255, "", ""}},
        {"echo before; kill -9 $$", {-1, "before\n", ""}},
    };
    for (const Case& c : cases)
        expectOutcome(c.expected, runShell(c.script), c.script);
}

// started() and finished() are false until run() is called and both true once it has returned,
// even though the exit code 3 means failure.
TEST(ExecCmdRun, FlagsTellWhetherARunBeganAndReturned) {
    std::unique_ptr<ExecCmd> command = shell("exit 3");
    EXPECT_FALSE(command->started());
    EXPECT_FALSE(command->finished());
    EXPECT_EQ(3, command->run());
    EXPECT_TRUE(command->started());
    EXPECT_TRUE(command->finished());
    // The code stays readable after the run and equals what run() returned.
    EXPECT_EQ(3, command->exitCode());
}

TEST(ExecCmdRun, StdinIsFedExactlyThenEndOfFile) {
    struct Case {
        std::string input;
        const char* script;
        Outcome expected;
    };
    // The first input has no final line feed, so END lands directly behind it as "line twoEND"; an
    // added line feed would show. The last input is built with an explicit length of 3, because a
    // plain literal would end at its NUL; wc counting 3 proves that the NUL does not cut the
    // input.
    const std::vector<Case> cases = {
        {"line one\nline two", "cat; echo END", {0, "line one\nline twoEND\n", ""}},
        // No input: end of file at once, so cat does not wait.
        {"", "cat; echo END", {0, "END\n", ""}},
        {std::string("a\0b", 3), "wc -c", {0, "3\n", ""}},
    };
    for (const Case& c : cases)
        expectOutcome(c.expected, runShell(c.script, c.input), c.script);
}

// Running does not use up the input text and does not clear the captured texts. A caller that
// reuses a command therefore gets "in\nin\n" and has to separate the two outputs itself.
TEST(ExecCmdRun, ASecondRunFeedsTheSameInputAndAppendsItsOutput) {
    std::unique_ptr<ExecCmd> command = shell("cat; echo err >&2");
    command->setStdinText("in\n");
    EXPECT_EQ(0, command->run());
    EXPECT_EQ(0, command->run());
    EXPECT_EQ("in\nin\n", command->stdoutText());
    EXPECT_EQ("err\nerr\n", command->stderrText());
}

TEST(ExecCmdRun, OneMebibyteOnBothStreamsWhileFedDoesNotDeadlock) {
    // The child fills its stderr before it reads anything, then turns its
    // input into its output: every end must be serviced at once.
    const size_t size = 1 << 20;
    // The pipeline to stderr must finish before the second tr reads its first byte. A parent that
    // wrote all input first would block on a full stdin pipe while the child blocked on a full
    // stderr pipe.
    const Outcome got =
        runShell("head -c 1048576 /dev/zero | tr '\\0' e >&2; tr a b", std::string(size, 'a'));
    EXPECT_EQ(0, got.code);
    // Compared inside EXPECT_TRUE so that a mismatch prints the size and not a mebibyte of text.
    EXPECT_TRUE(got.out == std::string(size, 'b')) << got.out.size() << " bytes on stdout";
    EXPECT_TRUE(got.err == std::string(size, 'e')) << got.err.size() << " bytes on stderr";
}

TEST(ExecCmdRun, AChildThatStopsReadingLeavesTheResultToItsExitCode) {
    // With SIGPIPE's default action a write to the gone reader would end the
    // test program; 1 MiB cannot fit in the pipe, so that write happens.
    struct sigaction previous;
    // The default action is set explicitly, since an ignored SIGPIPE inherited from whoever
    // started the tests would let a missing protection go unnoticed.
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, &previous);
    const Outcome got = runShell("head -c 10; echo; exit 4", std::string(1 << 20, 'x'));
    // The earlier action is put back before the checks, so it is restored whatever they find.
    sigaction(SIGPIPE, &previous, nullptr);
    // The child prints ten of the 1048576 bytes, ends the line and exits with 4. The unsent rest
    // of the input is no failure of the run, so 4 comes back and not an error.
    expectOutcome(Outcome{4, "xxxxxxxxxx\n", ""}, got, "head -c 10");
    EXPECT_FALSE(sigpipeBlockedOrPending());
}

TEST(ExecCmdRun, ProgramIsSearchedInPathAndAMissingOneEndsWithOne) {
    // The failed start is reported by the child itself, and the same text is expected on stdout
    // and on stderr. System error 2 is ENOENT.
    const std::string missing =
        "forkExecvPipes: execv() failed: No such file or directory\n\n"
        "System error 2: No such file or directory\n";
    struct Case {
        const char* program;
        Outcome expected;
    };
    // "true" has no slash and is found along PATH. A name found nowhere and a path that does not
    // exist end alike: exit code 1 and the same message, without an exception in the caller.
    const std::vector<Case> cases = {
        {"true", {0, "", ""}},
        {"halvo-no-such-program", {1, missing, missing}},
        {"/nonexistent/program", {1, missing, missing}},
    };
    for (const Case& c : cases) {
        ExecCmd command(c.program);
        const int code = command.run();
        expectOutcome(c.expected, Outcome{code, command.stdoutText(), command.stderrText()},
                      c.program);
    }
}

TEST(ExecCmdRun, EnvironmentIsSetOnTopOfTheInheritedOne) {
    ASSERT_EQ(0, setenv("HALVO_INHERITED", "kept", 1));
    ASSERT_EQ(0, setenv("HALVO_REPLACED", "parent", 1));
    std::unique_ptr<ExecCmd> command =
        shell("printf '%s|%s|%s' \"$HALVO_INHERITED\" \"$HALVO_REPLACED\" \"$HALVO_ADDED\"");
    // Setting a name twice keeps the last value, so HALVO_ADDED arrives as "second".
    command->setEnvironment("HALVO_ADDED", "first");
    command->setEnvironment("HALVO_ADDED", "second");
    command->setEnvironment("HALVO_REPLACED", "child");
    EXPECT_EQ(0, command->run());
    EXPECT_EQ("kept|child|second", command->stdoutText());
    // The caller's own environment is untouched.
    EXPECT_STREQ("parent", getenv("HALVO_REPLACED"));
    EXPECT_EQ(nullptr, getenv("HALVO_ADDED"));
    // The environment belongs to the whole test process, so the names are removed again for the
    // tests that follow.
    unsetenv("HALVO_INHERITED");
    unsetenv("HALVO_REPLACED");
}

// The whole environment the program gets, in order, is what setenv calls in
// a forked child leave: a replaced name keeps its place (only its first
// entry changes), new names follow in name order.
TEST(ExecCmdRun, WholeEnvironmentIsWhatSetenvInTheChildWouldLeave) {
    ASSERT_EQ(0, setenv("HALVO_REPLACED", "parent", 1));
    ASSERT_EQ(0, setenv("HALVO_KEPT", "kept", 1));
    // A std::map iterates in name order: A_HALVO_ADDED, HALVO_REPLACED, HALVO_ZZ_ADDED. The forked
    // child below calls setenv in exactly this order, and that decides where the two new names end
    // up in the expected environment.
    const std::map<std::string, std::string> variables = {
        {"HALVO_REPLACED", "child"}, {"HALVO_ZZ_ADDED", "z"}, {"A_HALVO_ADDED", "a"}};

    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    const pid_t oracle = fork();
    ASSERT_GE(oracle, 0);
    if (oracle == 0) {
        // The write end becomes the child's stdout, so what env prints reaches the parent through
        // the pipe.
        dup2(ends[1], 1);
        for (const auto& variable : variables)
            setenv(variable.first.c_str(), variable.second.c_str(), 1);
        // With -0 env ends its entries with NUL instead of a line feed, so a value that itself
        // contains a line feed cannot blur the comparison.
        execl("/usr/bin/env", "env", "-0", static_cast<char*>(nullptr));
        // Reached only if the exec fails. _exit skips the atexit handlers and buffers this copy
        // shares with the test program.
        _exit(127);
    }
    // The parent must give up its own write end; otherwise the read loop below would never see end
    // of file.
    close(ends[1]);
    std::string expected;
    char block[4096];
    // Reads to end of file before waiting for the child. Waiting first could hang, as a child with
    // more output than the pipe holds cannot exit.
    for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;)
        expected.append(block, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    ASSERT_EQ(oracle, waitpid(oracle, &status, 0));
    // A zero wait status means a normal exit with code 0; the failed exec above would show as 127
    // << 8 and stop the test before it compares against an empty text.
    ASSERT_EQ(0, status);

    ExecCmd command("/usr/bin/env");
    command.addArgument("-0");
    for (const auto& variable : variables)
        command.setEnvironment(variable.first, variable.second);
    EXPECT_EQ(0, command.run());
    EXPECT_EQ(expected, command.stdoutText());
    // Length 21 is 14 for the name, 1 for "=", 5 for "child" and 1 for the closing NUL. It shows
    // that the replacement really is in the expected text, so the equality above is not met by two
    // environments that both lack it.
    EXPECT_NE(std::string::npos, expected.find(std::string("HALVO_REPLACED=child\0", 21)));
    unsetenv("HALVO_REPLACED");
    unsetenv("HALVO_KEPT");
}

// A program file without an interpreter line is run by the shell, as execvp
// does, whichever way the child is started.
TEST(ExecCmdRun, AScriptWithoutInterpreterLineRunsThroughTheShell) {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char directory[] = "/tmp/halvo-exec-script-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(directory));
    const std::string script = std::string(directory) + "/script";
    FILE* file = fopen(script.c_str(), "w");
    ASSERT_NE(nullptr, file);
    // Without a "#!" line the kernel refuses the file with ENOEXEC, and the shell has to take
    // over. "$1" must receive the argument whole, space included, hence "ran with argument".
    fputs("echo \"ran $1\"\n", file);
    // Closing flushes the text and ends the write access; Linux refuses to execute a file that is
    // open for writing.
    fclose(file);
    // fopen creates files without execute permission, which the run needs.
    ASSERT_EQ(0, chmod(script.c_str(), 0700));

    ExecCmd command(script);
    command.addArgument("with argument");
    EXPECT_EQ(0, command.run());
    EXPECT_EQ("ran with argument\n", command.stdoutText());
    EXPECT_EQ("", command.stderrText());
    unlink(script.c_str());
    rmdir(directory);
}

TEST(ExecCmdRun, AFailureWhileTheChildSetsItselfUpEndsTheChildAlone) {
    // setenv refuses a name with "=": the exception must end the child with
    // its report, not travel on into this test program's copy in the child.
    std::unique_ptr<ExecCmd> command = shell("echo ran");
    // The name is accepted here and rejected only later, by setenv in the forked child, which
    // makes this a failure between fork and exec.
    command->setEnvironment("BAD=NAME", "x");
    const std::string report =
        "Fatal error: halvo::SystemError(forkExecvPipes: setenv() falied: Invalid argument)\n";
    const int code = command->run();
    // The script's "ran" is absent from the expected stdout, so the shell was never started after
    // the failure.
    expectOutcome(Outcome{1, report, report},
                  Outcome{code, command->stdoutText(), command->stderrText()}, "BAD=NAME");
}

TEST(ExecCmdRun, ChildHoldsOnlyItsThreeStreams) {
    // Neither a descriptor of ours without close-on-exec nor any end of the
    // run's pipes reaches the program.
    const int leaked = open("/dev/null", O_RDONLY);
    // At least 3 means the descriptor is not itself one of the standard streams, which the child
    // is supposed to hold.
    ASSERT_GE(leaked, 3);
    const Outcome got = runShell(kListDescriptors);
    close(leaked);
    expectOutcome(Outcome{0, "0\n1\n2\n", ""}, got, "descriptors");
}

TEST(ExecCmdRun, PipeEndsAboveFdSetSizeAreServiced) {
    // Fill every free descriptor up to 1100, so that the run's pipes lie
    // above FD_SETSIZE (1024).
    const int top = 1100;
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    // The run needs room above the fillers: with a limit of 1116, the numbers 1101 to 1115 stay
    // free for its pipes. If the hard limit forbids that, the case cannot be built and is skipped.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < static_cast<rlim_t>(top + 16))
        GTEST_SKIP() << "descriptor limit " << limit.rlim_max;
    const struct rlimit saved = limit;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < static_cast<rlim_t>(top + 16)) {
        limit.rlim_cur = top + 16;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    }
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    std::vector<int> fillers;
    // Numbers already in use are left alone and the free ones are filled. As the kernel hands out
    // the lowest free number, the next pipe then lies above 1100.
    for (int descriptor = 3; descriptor <= top; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) == -1) {
            // dup3 rather than dup2, because it sets close-on-exec in the same call and so keeps
            // the fillers out of the started program.
            ASSERT_EQ(descriptor, dup3(null, descriptor, O_CLOEXEC));
            fillers.push_back(descriptor);
        }
    }
    const Outcome got = runShell("cat; echo err >&2", "fed\n");
    // Fillers and limit are undone before the outcome is checked, so later tests find the usual
    // descriptor numbers.
    for (int descriptor : fillers)
        close(descriptor);
    close(null);
    setrlimit(RLIMIT_NOFILE, &saved);
    expectOutcome(Outcome{0, "fed\n", "err\n"}, got, "high descriptors");
}

// ------------------------------------------------- texts of the command --

TEST(ExecCmdText, CommandTextQuotesEachEntry) {
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    // An empty argument must show as '' or it would vanish from the text. A line feed stands in
    // single quotes because a shell drops a backslash followed by a line feed, which would join
    // "line" and "feed".
    const std::vector<Case> cases = {
        {{}, "/usr/sbin/postconf"},
        {{"", "x y"}, "/usr/sbin/postconf '' x\\ y"},
        {{"-c", "a;b", "line\nfeed"}, "/usr/sbin/postconf -c a\\;b line'\n'feed"},
    };
    for (const Case& c : cases) {
        ExecCmd command("/usr/sbin/postconf");
        for (const std::string& argument : c.arguments)
            command.addArgument(argument);
        EXPECT_EQ(c.expected, command.commandText());
    }
}

TEST(ExecCmdText, OutputSummaryTellsEachStream) {
    struct Case {
        const char* script;
        std::string expected;
    };
    // The blank before a line feed is part of the text. Captured output is inserted as it is:
    // "o\n" keeps its own line feed and is followed by " \n", whereas "e" ends the summary without
    // one.
    const std::vector<Case> cases = {
        {"exit 5",
         "The return code was 5 \nNo output on STDOUT were performed by the utility"
         " \nNo output on STDERR were performed by the utility"},
        {"echo o; printf e >&2",
         "The return code was 0 \nThe output on STDOUT was: \no\n \nThe output on STDERR was: \ne"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ExecCmd> command = shell(c.script);
        command->run();
        EXPECT_EQ(c.expected, command->outputSummary()) << c.script;
    }
}

// ---------------------------------------------------- the failure report --

TEST(ExecCmdCheck, ReportHoldsTheCommandTheCodeAndEachNonEmptyText) {
    struct Case {
        const char* input;
        const char* script;
        std::string what;
    };
    // Sections follow the order stdin, stdout, stderr, and an empty text has none, so the killed
    // child's report is one line. A text without a final line feed gets one ("err" becomes
    // "err\n"), while "oops\n" does not get a second.
    const std::vector<Case> cases = {
        {"", "echo oops >&2; exit 2",
         "Execution of /bin/sh -c echo\\ oops\\ \\>\\&2\\;\\ exit\\ 2 failed with return code 2.\n"
         "Stderr is\noops\n"},
        {"in", "cat; echo; printf err >&2; exit 3",
         "Execution of /bin/sh -c cat\\;\\ echo\\;\\ printf\\ err\\ \\>\\&2\\;\\ exit\\ 3 failed "
         "with return code 3.\nStdin is\nin\nStdout is\nin\nStderr is\nerr\n"},
        {"", "kill -9 $$", "Execution of /bin/sh -c kill\\ -9\\ \\$\\$ failed with return code -1.\n"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ExecCmd> command = shell(c.script);
        command->setStdinText(c.input);
        try {
            command->runAndCheck();
            ADD_FAILURE() << c.script << " did not throw";
        } catch (const ExecFailure& failure) {
            EXPECT_EQ(c.what, failure.what());
            // Tag, function, file, line and attribute are compared as exact values, so a change in
            // how the failure is raised that alters one of them shows here.
            EXPECT_EQ("ExecCmd::ExFailed", failure.tag());
            EXPECT_EQ("void halvo::ExecCmd::reportError() const", failure.function());
            EXPECT_EQ("ExecCmd", failure.file());
            EXPECT_EQ(64, failure.line());
            EXPECT_EQ(30, failure.attribute());
            EXPECT_EQ(nullptr, failure.included());
        }
    }
}

// Success throws nothing, and the captured output can be read afterwards just as after run().
TEST(ExecCmdCheck, ZeroExitCodeReturnsZero) {
    std::unique_ptr<ExecCmd> command = shell("echo fine");
    EXPECT_EQ(0, command->runAndCheck());
    EXPECT_EQ("fine\n", command->stdoutText());
}

TEST(ExecCmdCheck, MainRoutineReportsTheFailureByItsTypeName) {
    const halvo_test::ChildRun run = halvo_test::run_in_child([] {
        char name[] = "probe";
        char* argv[] = {name, nullptr};
        // The exception leaves the inner function, and runMain turns it into a printed report and
        // the return value 1.
        return halvo::runMain(
            [](int, char**) {
                std::unique_ptr<ExecCmd> command = shell("echo oops >&2; exit 2");
                return command->runAndCheck();
            },
            1, argv);
    });
    // The failure's message stands unchanged inside the parentheses, its final line feed included,
    // which puts ")" on a line of its own. stdout and stderr are both expected to carry the
    // report.
    const std::string report =
        "Fatal error: halvo::Exc<&halvo::ExecCmd::Failed>(Execution of /bin/sh -c "
        "echo\\ oops\\ \\>\\&2\\;\\ exit\\ 2 failed with return code 2.\nStderr is\noops\n)\n";
    EXPECT_TRUE(run.exited_with(1)) << run.status;
    EXPECT_EQ(report, run.err);
    EXPECT_EQ(report, run.out);
}

// ------------------------------------------------------- free routines --

TEST(ForkExecRoutines, Dup2CustomKeepsMovesOrOpensDevNull) {
    // Duplicates stdin onto the lowest free number from 50 up, well away from the low numbers the
    // pipe below will take.
    const int spare = fcntl(0, F_DUPFD_CLOEXEC, 50);
    ASSERT_GE(spare, 50);
    EXPECT_EQ(spare, halvo::dup2Custom(spare, spare));
    EXPECT_NE(-1, fcntl(spare, F_GETFD)) << "a descriptor that is its target stays open";

    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    // The target is already open here: its old file is replaced, and the byte written to it must
    // come out of the pipe's read end.
    EXPECT_EQ(spare, halvo::dup2Custom(ends[1], spare));
    EXPECT_EQ(-1, fcntl(ends[1], F_GETFD)) << "the moved descriptor is closed";
    ASSERT_EQ(1, write(spare, "p", 1));
    char got = 0;
    ASSERT_EQ(1, read(ends[0], &got, 1));
    EXPECT_EQ('p', got);
    close(ends[0]);

    EXPECT_EQ(spare, halvo::dup2Custom(-1, spare));
    // readlink adds no terminator, so the array starts zeroed and one byte is held back.
    char target[64] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(spare);
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ("/dev/null", target);
    close(spare);
}

TEST(ForkExecRoutines, WriteAndReadToStringStopWhenThePipeWouldBlock) {
    int ends[2];
    ASSERT_EQ(0, pipe2(ends, O_NONBLOCK));
    // The real capacity is asked for, not assumed. With 65536, for example, the text has 65636
    // bytes and exactly 100 must remain after the write.
    const size_t capacity = static_cast<size_t>(fcntl(ends[1], F_GETPIPE_SZ));
    std::string text(capacity + 100, 'w');
    halvo::writeToString(ends[1], text);
    EXPECT_EQ(std::string(100, 'w'), text) << "what the full pipe did not take stays";

    std::string read;
    // True means that the pipe may still deliver, false that it has ended. Reading an empty pipe
    // is therefore no error as long as a write end is open.
    EXPECT_TRUE(halvo::readToString(ends[0], read));
    EXPECT_EQ(std::string(capacity, 'w'), read);
    EXPECT_TRUE(halvo::readToString(ends[0], read)) << "an empty open pipe may give more";
    // Closing the last write end turns "nothing yet" into end of file.
    close(ends[1]);
    EXPECT_FALSE(halvo::readToString(ends[0], read)) << "end of file";
    EXPECT_EQ(capacity, read.size());

    // A reader that has gone takes nothing more, and SIGPIPE does not end us.
    ASSERT_EQ(0, pipe2(ends, O_NONBLOCK));
    // With the read end closed first, the write fails with EPIPE. The text is emptied all the
    // same, so a caller looping until nothing is left does not spin on a pipe nobody reads.
    close(ends[0]);
    std::string unread = "lost";
    halvo::writeToString(ends[1], unread);
    EXPECT_EQ("", unread);
    EXPECT_FALSE(sigpipeBlockedOrPending());
    close(ends[1]);
}

// Whatever errno holds at the call: the placing of the streams must not
// read it as its own failure.
TEST(ForkExecRoutines, ForkExecvPipesPutsDevNullAndOneDescriptorOnTwoStreams) {
    for (int errnoBefore : {0, ENOENT}) {
        SCOPED_TRACE(errnoBefore);
        FILE* capture = tmpfile();
        ASSERT_NE(nullptr, capture);
        const int file = fileno(capture);
        char sh[] = "sh", dashC[] = "-c";
        // $$ is the shell's own process, so the link names what the shell got as stdin, not what
        // readlink got.
        char script[] = "echo out; echo err >&2; readlink /proc/$$/fd/0";
        char* arguments[] = {sh, dashC, script, nullptr};
        errno = errnoBefore;
        // One descriptor serves as stdout and stderr. Both copies share a single file offset, so
        // "err" is written behind "out" and does not overwrite it. The -1 for stdin asks for
        // /dev/null.
        const pid_t pid = halvo::forkExecvPipes(-1, file, file, "/bin/sh", arguments, "", {});
        int status = -1;
        ASSERT_EQ(pid, waitpid(pid, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(-1, fcntl(file, F_GETFD)) << "the caller's descriptor stays open";
        EXPECT_EQ("out\nerr\n/dev/null\n", halvo_test::read_whole_descriptor(file));
        fclose(capture);
    }
}

TEST(ForkExecRoutines, ForkExecvGetOutErrConsumesItsInputAndShortFormsDropStderr) {
    char sh[] = "sh", dashC[] = "-c", script[] = "cat; echo err >&2";
    char* arguments[] = {sh, dashC, script, nullptr};

    std::string input = "fed\n", out, err = "before\n";
    EXPECT_EQ(0, halvo::forkExecvGetOutErr(input, out, err, "/bin/sh", arguments, "", {}));
    // Unlike ExecCmd, which keeps its input for another run, this routine eats the caller's string
    // while it writes.
    EXPECT_EQ("", input);
    EXPECT_EQ("fed\n", out);
    EXPECT_EQ("before\nerr\n", err) << "outputs are appended";

    std::string onlyOut;
    // This form has nowhere to put stderr and feeds no input, so cat ends at once and the output
    // stays empty although the script prints "err".
    EXPECT_EQ(0, halvo::forkExecvGetOutErr(onlyOut, "/bin/sh", arguments));
    EXPECT_EQ("", onlyOut);

    std::string shortOut, shortErr;
    // With a second string the child's stderr is returned; the input is still empty.
    EXPECT_EQ(0, halvo::forkExecvGetOutErr(shortOut, shortErr, "/bin/sh", arguments));
    EXPECT_EQ("", shortOut);
    EXPECT_EQ("err\n", shortErr);
}

}  // namespace
