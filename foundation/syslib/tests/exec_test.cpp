// The exec family with real programs (sh, cat): what each function gives the
// child as its streams, what it returns, and what it captures or prints.
// Runs in the sandbox, which has the product root /usr/local/oxa and
// /usr/lib/halvo-9.0 for the utility stand-ins.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/log_recorder.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/fs_util.h"
#include "tests/support/fs_util_child.h"
#include "tests/support/text_files.h"

namespace {

using halvo_test::run_in_child;

const std::string kShell = "/bin/sh";

// Checks, inside sh, that descriptors 0, 1 and 2 of the shell are /dev/null.
const char *const kStreamsAreDevNull =
    "for f in 0 1 2; do [ \"$(readlink /proc/$$/fd/$f)\" = /dev/null ] || exit 9; done";

using text_files::read_file;
using text_files::write_file;

// Captured text comes as a char pointer that may be null, and building a std::string from null is
// undefined. The mapping also keeps two results apart in the comparisons: "<null>" for a stream
// with no text and "" for an empty string.
std::string text_or_null(const char *text)
{
    return text == nullptr ? "<null>" : text;
}

// Fixture of the tests below. They put their files under root_ through path(), and compare logged,
// a sequence of level and text pairs, with the entries they expect.
class Exec : public ScratchAndLogTest {
protected:
    Exec() : ScratchAndLogTest("/var/tmp/exec.XXXXXX") {}
    std::string path(const char *name) const { return root_ + "/" + name; }
};

// ------------------------------------------------------------ fork_execv --

TEST_F(Exec, ForkExecvRunsOnDevNullAndMapsTheEnd)
{
    // fork_execv takes a variable argument list ended by nullptr, so each call is wrapped in a
    // lambda to let lists of different lengths share one table.
    struct Case {
        std::function<int()> run;
        int expected;
    };
    // An exit code comes back as it is (exit 3 gives 3), a death by signal gives 1 and a program
    // that cannot be started gives 255. The result alone thus does not tell a killed program from
    // one that ended with exit 1.
    const std::vector<Case> cases = {
        {[] { return fork_execv("/bin/sh", "-c", "exit 3", nullptr); }, 3},
        {[] { return fork_execv("/bin/sh", "-c", "kill -KILL $$", nullptr); }, 1},
        {[] { return fork_execv("/nonexistent/program", nullptr); }, 255},
        {[] { return fork_execv("/bin/sh", "-c", kStreamsAreDevNull, nullptr); }, 0},
        // The path is the first entry of the vector.
        {[] { return fork_execv("/bin/sh", "-c", "[ \"$0\" = /bin/sh ]", nullptr); }, 0},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].expected, cases[i].run()) << "case " << i;
}

TEST_F(Exec, ForkExecvLeavesOtherChildrenToTheirOwner)
{
    // The other child has ended (and is left unreaped) before fork_execv's
    // own child does: a wait for any child would take the other one first.
    const pid_t other = fork_execl_pipes(-1, -1, -1, "/bin/sh", "sh", "-c", "exit 5", nullptr);
    // WNOWAIT makes waitid block until the other child has ended but leaves it waitable, so its
    // exit code can still be collected at the end of the test.
    siginfo_t ended {};
    ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(other), &ended, WEXITED | WNOWAIT));
    EXPECT_EQ(3, fork_execv("/bin/sh", "-c", "sleep 0.1; exit 3", nullptr));
    // Had fork_execv reaped this child, the wait here would find no such child and give -1 instead
    // of 5.
    EXPECT_EQ(5, wait_child(other, "other"));
    EXPECT_EQ(Log{}, logged);
}

TEST_F(Exec, SpawnAndWaitGivesTheRawStatusAndInheritsStreams)
{
    // String literals are const while the vector has char * entries, hence the casts. The nullptr
    // at the end marks the end of the vector for exec.
    char *exit3[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 3"), nullptr};
    // The raw wait status holds the exit code in bits 8 to 15, so exit 3 is 3 << 8 = 768. A signal
    // sits in the low bits, so the SIGKILL case further down gives plain 9.
    EXPECT_EQ(3 << 8, spawn_and_wait("/bin/sh", exit3));
    char *killed[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("kill -KILL $$"),
                      nullptr};
    EXPECT_EQ(SIGKILL, spawn_and_wait("/bin/sh", killed));
    char *missing[] = {const_cast<char *>("x"), nullptr};
    // A failed start looks like an exit with 255, that is 255 << 8 = 65280 as a raw status.
    EXPECT_EQ(255 << 8, spawn_and_wait("/nonexistent/program", missing));

    // The program writes to the streams it inherits, so the call is made in a child whose output
    // can be inspected. Code 7 marks success, since an exit with 0 is what a failed comparison
    // gives.
    const auto run = run_in_child([] {
        char *both[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>("echo out; echo err >&2"), nullptr};
        return spawn_and_wait("/bin/sh", both) == 0 ? 7 : 0;
    });
    EXPECT_TRUE(run.exited_with(7));
    EXPECT_EQ("out\n", run.out);
    EXPECT_EQ("err\n", run.err);
}

// ------------------------------------------------------ fork_execv_pipes --

TEST_F(Exec, ForkExecPipesPlacesTheGivenDescriptors)
{
    write_file(path("input"), "line one\nline two\n");
    // None of these descriptors has O_CLOEXEC, so it is up to the function under test to keep them
    // out of the program. The leak check further down relies on this.
    const int input = open(path("input").c_str(), O_RDONLY);
    const int output = open(path("output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int both = open(path("both").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The leak check looks for this number among the descriptors of the shell. With 0, 1 or 2 it
    // would find a standard stream and fail for the wrong reason.
    ASSERT_GE(input, 3);

    // cat copies its stdin to its stdout.
    pid_t pid = fork_execl_pipes(input, output, -1, "/bin/cat", "cat", nullptr);
    // The wait has to come before the file is read, or cat may still be writing.
    EXPECT_EQ(0, wait_child(pid, "cat"));
    EXPECT_EQ("line one\nline two\n", read_file(path("output")));

    // -1 is /dev/null; a descriptor may serve as stdout and stderr at once.
    pid = fork_execl_pipes(-1, -1, -1, "/bin/sh", "sh", "-c", kStreamsAreDevNull, nullptr);
    EXPECT_EQ(0, wait_child(pid, "sh"));
    // Both streams share one open file and so one offset: b lands after a. Two separate opens of
    // the same path would each start at offset 0 and overwrite each other.
    pid = fork_execl_pipes(-1, both, both, "/bin/sh", "sh", "-c", "echo a; echo b >&2", nullptr);
    EXPECT_EQ(0, wait_child(pid, "sh"));
    EXPECT_EQ("a\nb\n", read_file(path("both")));

    // No other descriptor of ours reaches the program.
    const std::string leak_check = "[ ! -e /proc/$$/fd/" + std::to_string(input) + " ]";
    // The vector points into leak_check, which has to live until the program has been started. In
    // the script $$ is the shell's own pid, so the test looks at the shell's descriptors and not
    // at ours.
    char *vector[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>(leak_check.c_str()),
                      nullptr};
    pid = fork_execv_pipes(-1, -1, -1, "/bin/sh", vector);
    EXPECT_EQ(0, wait_child(pid, "sh"));

    // A program that cannot be started says so on its stderr.
    const int errors = open(path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The error text names the path that was tried, not the "x" given as the program's own name.
    pid = fork_execl_pipes(-1, -1, errors, "/nonexistent/program", "x", nullptr);
    EXPECT_EQ(255, wait_child(pid, "x"));
    EXPECT_EQ("fork_execv: execv(\"/nonexistent/program\") failed: No such file or directory\n",
              read_file(path("errors")));
    for (int descriptor : {input, output, both, errors})
        close(descriptor);
    // An exit code other than 0, such as the 255 above, is a result for the caller and leaves no
    // log entry.
    EXPECT_EQ(Log{}, logged);
}

// ------------------------------------------------------------- captures --

struct CaptureCase {
    const char *name;
    // Takes the places for both captured texts, so that forms with one or two outputs fit the same
    // table. The stdout-only forms leave err alone.
    std::function<int(char **out, char **err)> run;
    // The exit code of the program, or -1 when a signal ended it.
    int result;
    std::string out;
    std::string err;  // "<null>" for a stream that wrote nothing
};

TEST_F(Exec, CapturesTheStreamsOfTheChild)
{
    // Longer than a 4096-byte page, so a capture that stopped after one buffer of that size would
    // come up short.
    const std::string ten_thousand(10000, 'x');
    const std::vector<CaptureCase> cases = {
        {"big stdout, silent stderr",
         [](char **out, char **err) {
             // The zero bytes from head become x before they are captured: the text is compared as
             // a C string, which would end at the first zero byte.
             return fork_execl_getouterr(out, err, "/bin/sh", "sh", "-c",
                                         "head -c 10000 /dev/zero | tr '\\0' x", nullptr);
         },
         0, ten_thousand, "<null>"},
        {"both streams and the exit code",
         [](char **out, char **err) {
             char *vector[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                               const_cast<char *>("echo out; echo err >&2; exit 4"), nullptr};
             return fork_execv_getouterr(out, err, "/bin/sh", vector);
         },
         4, "out\n", "err\n"},
        {"killed",
         [](char **out, char **err) {
             // Text written before the signal is still handed over, even though the result is -1.
             return fork_execl_getouterr(out, err, "/bin/sh", "sh", "-c", "echo partial; kill -KILL $$", nullptr);
         },
         -1, "partial\n", "<null>"},
        {"the list gives the whole vector",
         [](char **out, char **err) {
             // With sh -c and no further arguments, $0 is the first entry of the vector. Seeing
             // custom0 and not /bin/sh shows that the path is not put in front of the list, unlike
             // with fork_execv.
             return fork_execl_getouterr(out, err, "/bin/sh", "custom0", "-c", "echo $0", nullptr);
         },
         0, "custom0\n", "<null>"},
        {"missing program",
         [](char **out, char **err) { return fork_execl_getouterr(out, err, "/nonexistent/program", "x", nullptr); },
         255, "<null>", "fork_execv: execv(\"/nonexistent/program\") failed: No such file or directory\n"},
        {"stdout only",
         [](char **out, char **) {
             // The err parameter has no name because this form has nowhere to put stderr. It keeps
             // the null set by the loop, which is what "<null>" in this row stands for.
             char *vector[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                               const_cast<char *>("head -c 10000 /dev/zero | tr '\\0' x; exit 6"), nullptr};
             return fork_execv_getout(out, "/bin/sh", vector);
         },
         6, ten_thousand, "<null>"},
        {"stdout only, list",
         [](char **out, char **) { return fork_execl_getout(out, "/bin/sh", "sh", "-c", "printf abc", nullptr); },
         0, "abc", "<null>"},
    };
    for (const CaptureCase &c : cases) {
        // Starts as a pointer that is neither null nor valid, so a function that forgets to set it
        // on a silent stdout cannot pass as "<null>". err has to start as null because the
        // stdout-only forms do not touch it.
        char *out = reinterpret_cast<char *>(1);
        char *err = nullptr;
        EXPECT_EQ(c.result, c.run(&out, &err)) << c.name;
        EXPECT_EQ(c.out, text_or_null(out)) << c.name;
        EXPECT_EQ(c.err, text_or_null(err)) << c.name;
        // The captured texts belong to the caller. free accepts the null of a silent stream.
        free(out);
        free(err);
    }
    // The killed child is logged with its pid.
    ASSERT_EQ(1u, logged.size());
    // The reference is taken only after the size check above, which stops the test if the log is
    // empty. The rows that exit with 4, 6 or 255 add no entry.
    const std::string &text = logged[0].second;
    // The capture functions do not return the pid, so it is cut out of the message. "waitpid(" has
    // 8 characters: in "waitpid(1234)=" the bracket is at 12, and 12 - 8 = 4 characters from
    // position 8 give 1234.
    const std::string pid = text.substr(8, text.find(')') - 8);
    EXPECT_EQ((Log{{LOG_WARNING, "waitpid(" + pid + ")=" + pid + ": process '/bin/sh' killed by signal 9"}}),
              logged);
}

TEST_F(Exec, CaptureKeepsStdinAndStderrOfTheCaller)
{
    write_file(path("input"), "from stdin\n");
    const std::string input = path("input");
    const auto run = run_in_child([&] {
        const int descriptor = open(input.c_str(), O_RDONLY);
        // This replaces stdin for the whole process, which is why it happens in a child and not in
        // the test program itself.
        dup2(descriptor, 0);
        char *out = nullptr;
        // cat reads our stdin; the shell's stderr stays ours.
        int result = fork_execl_getout(&out, "/bin/sh", "sh", "-c", "cat; echo to-stderr >&2", nullptr);
        // The brackets make the limits of the captured text visible, including its last newline.
        // Anything the shell wrote straight to our stdout would show up outside them.
        printf("[%s]", text_or_null(out).c_str());
        free(out);
        return result == 0 ? 7 : 0;
    });
    EXPECT_TRUE(run.exited_with(7));
    EXPECT_EQ("[from stdin\n]", run.out);
    EXPECT_EQ("to-stderr\n", run.err);
}

TEST_F(Exec, CaptureNoticesAnEndedChildWhoseStreamsStayOpen)
{
    char *out = nullptr;
    char *err = nullptr;
    // The background sleep keeps both pipes open after the shell has ended:
    // it still runs when the capture is over, unless the capture waited for
    // the streams to close.
    const std::string script = "echo early; sleep 30 & echo $! >" + path("holder") + "; exit 0";
    // The shell writes the holder file before it exits, so the pid is there once this call has
    // returned.
    EXPECT_EQ(0, fork_execl_getouterr(&out, &err, "/bin/sh", "sh", "-c", script.c_str(), nullptr));
    // atoi gives 0 for a missing or empty file. The check that follows has to stop the test then,
    // because kill(0, ...) would signal our whole process group.
    const pid_t holder = std::atoi(read_file(path("holder")).c_str());
    ASSERT_GT(holder, 0);
    const std::string stat = read_file("/proc/" + std::to_string(holder) + "/stat");
    // The process name stands in brackets and may itself contain a closing one, so the last
    // bracket in the line is the end of the name.
    const size_t name_end = stat.rfind(')');
    // The state letter follows the name: "123 (sleep) S 1" has ") S " at that place and counts as
    // running, while ") Z " is a process that has ended but is not reaped. If the process is gone
    // altogether, the text has no bracket and it counts as not running.
    const bool running = name_end != std::string::npos && stat.compare(name_end, 4, ") Z ") != 0;
    // Comes before the checks so that the sleep is ended whatever they find. The state has been
    // read by now, so the kill cannot change the outcome.
    kill(holder, SIGKILL);
    EXPECT_TRUE(running) << "the capture waited for the background process: " << stat;
    EXPECT_EQ("early\n", text_or_null(out));
    EXPECT_EQ("<null>", text_or_null(err));
    free(out);
    free(err);
}

// --------------------------------------------------------------- reports --

struct ReportCase {
    const char *name;
    std::function<int()> run;
    // What the function itself returns, compared inside the child process.
    int result;
    // Expected stderr and stdout of the calling process, not of the program: a failure report goes
    // to both.
    std::string err;
    std::string out;
};

TEST_F(Exec, ReportsFailuresWithTheCapturedText)
{
    const char *sandbox = getenv("HALVO_SANDBOX");
    if (sandbox == nullptr || std::string(sandbox) != "1")
        GTEST_SKIP() << "installs utility stand-ins under /usr: runs only inside tests/sandbox/run";
    ASSERT_EQ(1, mkdir_p("/usr/local/oxa/admin/sbin"));
    ASSERT_EQ(1, mkdir_p("/usr/lib/halvo-9.0"));
    write_file("/usr/local/oxa/admin/sbin/probe", "#!/bin/sh\necho \"args: $*\" >&2\nexit 3\n", 0755);
    write_file("/usr/lib/halvo-9.0/probe", "#!/bin/sh\necho \"lib: $*\"\nexit 0\n", 0755);

    // The report names the full path built from the bare name "probe", and "args: a b" shows that
    // the name itself is not passed on as an argument.
    const std::string admin_failed = "/usr/local/oxa/admin/sbin/probe execution failed:\nargs: a b\n";
    // In the first row the program's stdout is passed to stderr ahead of the report, so "out"
    // appears there alone, while the report appears on both streams. Note the lists:
    // fork_execl_report uses the path as the first entry of the vector, fork_execl_report_alloc
    // takes that entry ("sh") separately.
    const std::vector<ReportCase> cases = {
        {"stdout to stderr, then the report",
         [] { return fork_execl_report("/bin/sh", "-c", "echo out; echo err >&2; exit 2", nullptr); }, 2,
         "out\n/bin/sh execution failed:\nerr\n", "/bin/sh execution failed:\nerr\n"},
        {"nothing on stderr",
         [] { return fork_execl_report_alloc("/bin/sh", "sh", "-c", "exit 3", nullptr); }, 3,
         "/bin/sh execution failed (no output)\n", "/bin/sh execution failed (no output)\n"},
        {"quiet",
         [] {
             char *vector[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                               const_cast<char *>("echo out; echo err >&2; exit 2"), nullptr};
             // The last argument, 1, suppresses both the program's output and the report; the exit
             // code 2 is still returned.
             return fork_execv_report("/bin/sh", vector, 1);
         },
         2, "", ""},
        {"success prints nothing",
         [] { return fork_execl_report("/bin/sh", "-c", "echo out; echo err >&2", nullptr); }, 0, "", ""},
        {"admin utility, list", [] { return run_admin_utilityl("probe", "a", "b", nullptr); }, 3, admin_failed,
         admin_failed},
        {"admin utility, vector",
         [] {
             // Here the vector starts with the utility's name, whereas the list form takes the
             // name once and then only the arguments.
             char *vector[] = {const_cast<char *>("probe"), const_cast<char *>("a"), const_cast<char *>("b"),
                               nullptr};
             return run_admin_utility("probe", vector);
         },
         3, admin_failed, admin_failed},
        {"admin utility with a path",
         [] { return run_admin_utilityl("../admin/sbin/probe", "a", nullptr); }, -1,
         "Utility name '../admin/sbin/probe' is invalid. Use only utility name without path.\n",
         "Utility name '../admin/sbin/probe' is invalid. Use only utility name without path.\n"},
        {"lib utility", [] { return run_lib_utility("probe", "c", nullptr); }, 0, "", ""},
        {"lib utility that is missing", [] { return run_lib_utility("missing", nullptr); }, 255,
         "/usr/lib/halvo-9.0/missing execution failed:\nfork_execv: execv(\"/usr/lib/halvo-9.0/missing\") "
         "failed: No such file or directory\n",
         "/usr/lib/halvo-9.0/missing execution failed:\nfork_execv: execv(\"/usr/lib/halvo-9.0/missing\") "
         "failed: No such file or directory\n"},
    };
    for (const ReportCase &c : cases) {
        // The comparison is made inside the child because an exit status keeps only 8 bits: a
        // result of -1 would arrive as 255, which is also the result of a missing utility.
        const auto run = run_in_child([&] { return c.run() == c.result ? 7 : 0; });
        EXPECT_TRUE(run.exited_with(7)) << c.name;
        EXPECT_EQ(c.err, run.err) << c.name;
        EXPECT_EQ(c.out, run.out) << c.name;
    }
}

// ------------------------------------------------------------- util_exec --

TEST_F(Exec, UtilExecRelaysStderrThroughTheErrorRoutine)
{
    write_file(path("input"), "payload\n");
    const std::string input = path("input"), output = path("output");
    const auto refused = run_in_child([&] {
        char *vector[] = {const_cast<char *>("cat"), nullptr};
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The shift by 100 makes a result of -1 visible in an exit status: -1 becomes 99, 0
        // becomes 100 and an exit code of 5 becomes 105.
        return util_exec(0, out, "/bin/cat", vector) + 100;
    });
    // 99 stands for -1: the call with 0 as its input is refused, with the message on both streams.
    EXPECT_TRUE(refused.exited_with(99));
    EXPECT_EQ("values 0,1,2 not allowed for variables fd_in & fd_out\n", refused.err);
    EXPECT_EQ("values 0,1,2 not allowed for variables fd_in & fd_out\n", refused.out);

    const auto copied = run_in_child([&] {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char *vector[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("cat; echo warning >&2; exit 5"), nullptr};
        return util_exec(in, out, "/bin/sh", vector) + 100;
    });
    EXPECT_TRUE(copied.exited_with(105));
    EXPECT_EQ("payload\n", read_file(output));
    // The program's stderr is relayed to both of our streams, while its stdout went to the file
    // alone.
    EXPECT_EQ("warning\n", copied.err);
    EXPECT_EQ("warning\n", copied.out);

    const auto missing = run_in_child([&] {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char *vector[] = {const_cast<char *>("x"), nullptr};
        // No shift by 100 here: 255 + 100 = 355 would be cut to 99 in the exit status and look
        // like -1.
        return util_exec(in, out, "/nonexistent/program", vector) == 255 ? 7 : 0;
    });
    EXPECT_TRUE(missing.exited_with(7));
    EXPECT_EQ("Error occured during execv():\nNo such file or directory.\n", missing.err);
    EXPECT_EQ("Error occured during execv():\nNo such file or directory.\n", missing.out);

    // Copies made to place the streams stay out of the program: with our
    // stderr as its stdout (moved aside before it is placed) it has the same
    // descriptors open as with a descriptor that needs no such move.
    const auto placed = run_in_child([&] {
        // With O_CLOEXEC the input's own number cannot appear in the listing, which leaves the
        // placed streams and whatever the function itself lets through.
        const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
        char *vector[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("ls /proc/$$/fd; echo --"), nullptr};
        // Gives the lowest free number from 3 up, a second way to our stderr that lies outside 0
        // to 2.
        const int stderr_copy = fcntl(2, F_DUPFD_CLOEXEC, 3);
        const int unmoved = util_exec(in, stderr_copy, "/bin/sh", vector);
        // Closed before the second run so that both runs start from the same set of open
        // descriptors.
        close(stderr_copy);
        return util_exec(in, 2, "/bin/sh", vector) + unmoved + 100;
    });
    EXPECT_TRUE(placed.exited_with(100));
    // Each run prints its listing and then "--", and both go to our stderr one after the other.
    // The 3 takes in the marker and its newline, so this is the complete text of the first run.
    const std::string unmoved = placed.err.substr(0, placed.err.find("--\n") + 3);
    // Makes sure the first listing really holds descriptors; two empty or failed listings would
    // also be equal.
    EXPECT_NE(std::string::npos, unmoved.find("\n2\n")) << unmoved;
    EXPECT_EQ(unmoved + unmoved, placed.err);
    EXPECT_EQ("", placed.out);

    // With our stdout and stderr closed, the pipe for the program's stderr
    // becomes descriptors 1 and 2: the program still gets it as its stderr.
    const auto closed = run_in_child([&] {
        // Both files are opened before 1 and 2 are closed. An open after that would take the freed
        // numbers and the case would no longer test the pipe.
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        close(1);
        close(2);
        char *vector[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("echo warning >&2 || exit 9"), nullptr};
        // If the program had no usable stderr, its echo would fail and it would exit with 9,
        // giving 109 and not 100. Our own streams are closed, so the exit status is all there is
        // to check.
        return util_exec(in, out, "/bin/sh", vector) + 100;
    });
    EXPECT_TRUE(closed.exited_with(100)) << closed.status;

    const auto killed = run_in_child([&] {
        const int in = open(input.c_str(), O_RDONLY);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The program prints its own pid first, because util_exec returns only a result and the
        // message to be checked contains that pid.
        char *vector[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                          const_cast<char *>("echo $$ >&2; kill -KILL $$"), nullptr};
        return util_exec(in, out, "/bin/sh", vector) + 100;
    });
    EXPECT_TRUE(killed.exited_with(99));
    const std::string pid = killed.err.substr(0, killed.err.find('\n'));
    EXPECT_EQ(pid + "\nThe child process with pid " + pid + " killed by signal 9\n", killed.err);
}

// ----------------------------------------------------------------- popen --

TEST_F(Exec, PopenExecGivesTheOutputAndTheShellsCode)
{
    // Expected result and text for one command. The row for true has "" and not "<null>": unlike
    // the captures above, popen_exec gives an empty string when nothing was written.
    struct Case {
        const char *command;
        int result;
        std::string out;
    };
    // A shell ended by a signal gives 128 plus the signal number, so SIGKILL is 128 + 9 = 137, and
    // the text written before it is kept.
    for (const Case &c : {Case{"true", 0, ""}, Case{"printf 'a\\nb'; exit 7", 7, "a\nb"},
                          Case{"head -c 10000 /dev/zero | tr '\\0' y", 0, std::string(10000, 'y')},
                          Case{"echo gone; kill -KILL $$", 128 + SIGKILL, "gone\n"}}) {
        char *out = nullptr;
        EXPECT_EQ(c.result, popen_exec(&out, c.command)) << c.command;
        EXPECT_EQ(c.out, text_or_null(out)) << c.command;
        free(out);
    }

    struct Checked {
        const char *command;
        int result;
        std::string message;
    };
    // The message ends with the captured text and a newline of its own, which is why "boom\n" is
    // followed by a second one. Without any output it says "error: none". SIGTERM gives 128 + 15 =
    // 143.
    for (const Checked &c : {Checked{"echo fine", 0, ""},
                             Checked{"echo boom; exit 2", 2, "popen_exec: command failed code: 2 , boom\n\n"},
                             Checked{"exit 3", 3, "popen_exec: command failed code: 3 , error: none\n"},
                             Checked{"kill -TERM $$", 128 + SIGTERM,
                                     "popen_exec: command failed code: 143 , error: none\n"}}) {
        // The largest result here is 143, and 143 + 100 = 243 still fits into the 8 bits of an
        // exit status.
        const auto run = run_in_child([&] { return popen_exec_checked(c.command) + 100; });
        EXPECT_TRUE(run.exited_with(c.result + 100)) << c.command;
        EXPECT_EQ(c.message, run.err) << c.command;
        EXPECT_EQ(c.message, run.out) << c.command;
    }
}

TEST_F(Exec, PopenWriteFeedsTheCommand)
{
    const std::string written = "cat > " + path("written") + "; exit 4";
    // The result is the exit code of the command, here 4, although the whole input was delivered.
    EXPECT_EQ(4, popen_write(written.c_str(), "first\nsecond\n"));
    EXPECT_EQ("first\nsecond\n", read_file(path("written")));
    // Empty input is no error: the command just sees the end of its stdin at once.
    EXPECT_EQ(0, popen_write("cat >/dev/null", ""));
    EXPECT_EQ(128 + SIGKILL, popen_write("cat >/dev/null; kill -KILL $$", "fed\n")) << "a signal is no success";

    // A command that does not read its input must not end the caller.
    const std::string input(1 << 20, 'z');
    // One MiB is more than a pipe holds by default, so the write cannot finish before the shell
    // closes its stdin. A write to a pipe without a reader raises SIGPIPE, which by default ends
    // the process; a normal exit with 99, that is -1, shows that the caller survives.
    const auto run = run_in_child([&] { return popen_write("exec 0<&-; exit 0", input.c_str()) + 100; });
    ASSERT_TRUE(run.exited_with(99)) << "status " << run.status;
    const std::string prefix = "Failed to execute command with input: only ";
    ASSERT_EQ(prefix, run.err.substr(0, prefix.size()));
    // How many bytes went into the pipe depends on timing, so the number is taken from the
    // message, between the prefix and the next space, and only checked to be less than the full 1
    // << 20 = 1048576.
    const std::string count = run.err.substr(prefix.size(), run.err.find(' ', prefix.size()) - prefix.size());
    EXPECT_LT(std::stoul(count), input.size());
    EXPECT_EQ(prefix + count + " of 1048576 bytes were written.\n", run.err);
}

// ------------------------------------------------------- how they start --

// fork() runs the handlers of pthread_atfork; posix_spawn does not.
int forks_seen = 0;
// Registered as the prepare handler, which runs in the process that calls fork, before the child
// exists. The count thus rises in the caller.
void count_fork() { ++forks_seen; }

// Every form starts a program that it can start without a fork, and forks
// only to tell why a program could not be started.
TEST_F(Exec, TheFormsStartWithoutAForkAndForkOnlyToReportAFailedStart)
{
    // A handler cannot be unregistered, and a second registration would count each fork twice. The
    // static keeps it to one even if the test is run again in the same process.
    static const bool registered = pthread_atfork(count_fork, nullptr, nullptr) == 0;
    ASSERT_TRUE(registered);
    const std::string input = path("input"), output = path("output");
    write_file(input, "");
    struct Case {
        const char *what;
        std::function<int(const char *program)> run;  // the result of a run of program
        int result_when_missing;
    };
    const std::vector<Case> cases = {
        {"fork_execv", [](const char *program) { return fork_execv(program, nullptr); }, 255},
        {"spawn_and_wait",
         [](const char *program) {
             char *vector[] = {const_cast<char *>(program), nullptr};
             // Reduces the raw status to the exit code, so that 255 << 8 compares as 255 like in
             // the other rows.
             return WEXITSTATUS(spawn_and_wait(program, vector));
         },
         255},
        {"fork_execv_pipes",
         [](const char *program) {
             char *vector[] = {const_cast<char *>(program), nullptr};
             const int silent = open("/dev/null", O_WRONLY | O_CLOEXEC);
             const pid_t pid = fork_execv_pipes(-1, -1, silent, program, vector);
             // The program has its own copy by now, so ours can be closed before the wait.
             close(silent);
             return wait_child(pid, program);
         },
         255},
        {"fork_execv_getouterr",
         [](const char *program) {
             char *out = nullptr, *err = nullptr;
             char *vector[] = {const_cast<char *>(program), nullptr};
             const int result = fork_execv_getouterr(&out, &err, program, vector);
             free(out);
             free(err);
             return result;
         },
         255},
        {"util_exec",
         [&](const char *program) {
             char *vector[] = {const_cast<char *>(program), nullptr};
             const int in = open(input.c_str(), O_RDONLY | O_CLOEXEC);
             const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
             const int result = util_exec(in, out, program, vector);
             close(in);
             close(out);
             return result;
         },
         255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The count is read before run_in_child is called, so that only forks made by the form
        // itself can show up in it.
        forks_seen = 0;
        EXPECT_EQ(0, c.run("/bin/true"));
        EXPECT_EQ(0, forks_seen);
        const auto missing = run_in_child([&] {
            // The child process has its own copy of the counter, so it is reset and compared
            // there; the increments would not reach the test's copy.
            forks_seen = 0;
            const int result = c.run("/nonexistent/program");
            return result == c.result_when_missing && forks_seen == 1 ? 7 : 0;
        });
        EXPECT_TRUE(missing.exited_with(7)) << "status " << missing.status;
    }
}

// ------------------------------------------------------------ wait_child --

TEST_F(Exec, WaitChildLogsHowTheChildEnded)
{
    // A negative pid is taken as a failed fork and gives -1 without a wait; waitpid(-1) would wait
    // for any child. As the log at the end shows, -1 adds no entry, while -2 adds one, with
    // '<unknown>' in place of the null name.
    EXPECT_EQ(-1, wait_child(-1, "anything"));
    EXPECT_EQ(-1, wait_child_status(-2, nullptr, nullptr));

    const pid_t exits = fork_execl_pipes(-1, -1, -1, "/bin/sh", "sh", "-c", "exit 4", nullptr);
    // Starts with a value that the expected status cannot have, so a status that is never stored
    // is noticed. Exit 4 has to arrive as 4 << 8 = 1024.
    int status = -1;
    EXPECT_EQ(4, wait_child_status(exits, "exiter", &status));
    EXPECT_EQ(4 << 8, status);

    const pid_t killed = fork_execl_pipes(-1, -1, -1, "/bin/sh", "sh", "-c", "kill -KILL $$", nullptr);
    EXPECT_EQ(-1, wait_child(killed, "victim"));

    // Once continued, the stopper waits on its stdin until the test has
    // seen it continue: the end of the pipe is its cue to exit, so that the
    // continue is never overtaken by the exit. The write end stays with the
    // test alone. Should the wait for the continue not return, the stopper
    // gives up its cue after a minute, exits, and that wait fails on what
    // it returns instead of holding the test.
    int cue[2];
    ASSERT_EQ(0, pipe2(cue, O_CLOEXEC));
    const pid_t stops = fork_execl_pipes(cue[0], -1, -1, "/bin/sh", "sh", "-c",
                                         "kill -STOP $$; timeout 60 head -c 1 >/dev/null; exit 6", nullptr);
    close(cue[0]);
    // The wait also returns for a stop and for a continue, with -1 and a log entry. Neither reaps
    // the process, so the same pid is waited for three times: stopped, continued, exited.
    EXPECT_EQ(-1, wait_child(stops, "stopper"));
    kill(stops, SIGCONT);
    EXPECT_EQ(-1, wait_child(stops, "stopper"));
    close(cue[1]);
    EXPECT_EQ(6, wait_child(stops, "stopper"));

    // Process 1 is not a child of the test, so waitpid fails at once with ECHILD, number 10 in the
    // log.
    EXPECT_EQ(-1, wait_child(1, "init"));

    const auto number = [](pid_t pid) { return std::to_string(pid); };
    // The entries stand in the order of the calls above. The normal exits with 4 and 6 leave none.
    EXPECT_EQ((Log{{LOG_ERR, "fork before spawning '<unknown>' failed"},
                   {LOG_WARNING, "waitpid(" + number(killed) + ")=" + number(killed) +
                                     ": process 'victim' killed by signal 9"},
                   {LOG_WARNING, "waitpid(" + number(stops) + ")=" + number(stops) +
                                     ": process 'stopper' stopped by signal 19"},
                   {LOG_WARNING, "waitpid(" + number(stops) + ")=" + number(stops) + ": process 'stopper' continued"},
                   {LOG_ERR, "waitpid(1) for 'init' process failed: No child processes (10)"}}),
              logged);
}

}  // namespace
