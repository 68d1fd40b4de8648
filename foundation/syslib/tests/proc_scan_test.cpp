// The process lookups on the real /proc, ps, killall and pidof, with test
// processes whose executable, command line, name and ids the test chose.
// Runs in the sandbox (as root, to give a test process other ids).

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/proc_scan.h"
#include "tests/support/fs_util_child.h"
#include "tests/support/log_recorder.h"
#include "foundation/syslib/tests/test_process.h"

namespace {

using halvo_test::ChildRun;
using halvo_test::run_in_child;
using halvo_test::TestProcess;

// Checks process lookup, scanning, pid files and signalling against live processes. A test usually
// starts a TestProcess, whose known pid or parent is the expected answer, then ends it and looks
// again. Scan tests pass proc_scan a callback and a pointer to their own result struct;
// record_wanted turns the matching record into text, so that one comparison covers its fields.
// Calls that print go through transcript_of, which runs them in a child to capture both streams.
// The fixture's scratch directory root_ and recorded messages logged are shared by the helpers and
// tests.
void write_file(const std::string &path, const std::string &text)
{
    FILE *stream = fopen(path.c_str(), "w");
    // A fatal assertion leaves only this helper, not the test that called it, and needs a function
    // returning void.
    ASSERT_NE(nullptr, stream) << path;
    fputs(text.c_str(), stream);
    fclose(stream);
}

class ProcScan : public ScratchAndLogTest {
protected:
    ProcScan() : ScratchAndLogTest("/var/tmp/proc_scan.XXXXXX") {}

    // A copy of sleep under the scratch directory, so that its executable
    // path is ours alone.
    std::string sleeper(const std::string &name)
    {
        // The shell gets this path in single quotes, so name must not contain one.
        const std::string path = root_ + "/" + name;
        const std::string command = "cp /bin/sleep '" + path + "'";
        EXPECT_EQ(0, system(command.c_str()));
        // Test processes may run under other ids.
        chmod(root_.c_str(), 0755);
        return path;
    }
};

// ------------------------------------------------------------- lookups --

TEST_F(ProcScan, FindsATestProcessByItsExecutablePath)
{
    const std::string path = sleeper("halvo-sleeper");
    TestProcess process;
    process.start_with([] {}, path, {"halvo-sleeper", "3600"});

    EXPECT_EQ(process.pid(), proc_find_by_name(path.c_str()));
    // One character short of the real path: a prefix match would wrongly find the process.
    EXPECT_EQ(-1, proc_find_by_name((root_ + "/halvo-sleepe").c_str()));
    // The bare name is also argv[0], yet it must not match: the lookup compares the full
    // executable path.
    EXPECT_EQ(-1, proc_find_by_name("halvo-sleeper"));
    char *exe = proc_exe_of_pid(process.pid());
    ASSERT_NE(nullptr, exe);
    EXPECT_EQ(path, exe);
    free(exe);
    EXPECT_EQ(0, proc_find_pid(process.pid()));

    const pid_t gone = process.pid();
    // end() waits for the process and gives its status, so no zombie remains whose /proc entry
    // would still be found.
    process.end(SIGKILL);
    EXPECT_EQ(-1, proc_find_by_name(path.c_str()));
    EXPECT_EQ(nullptr, proc_exe_of_pid(gone));
    EXPECT_NE(0, proc_find_pid(gone));
    // An absent process is an ordinary answer, not an error worth logging.
    EXPECT_TRUE(logged.empty());
}

TEST_F(ProcScan, FindPidCountsPidsOfZeroAndBelowAsAbsent)
{
    EXPECT_EQ(0, proc_find_pid(getpid()));
    EXPECT_EQ(0, proc_find_pid(1));
    // To kill(), 0 means the caller's process group, -1 every process it may signal, and other
    // negative values a group. A plain kill(pid, 0) could therefore succeed for these.
    for (pid_t pid : {0, -1, -2, -getpid()})
        EXPECT_NE(0, proc_find_pid(pid)) << pid;
    EXPECT_EQ(nullptr, proc_exe_of_pid(0));
    EXPECT_EQ(nullptr, proc_exe_of_pid(-1));
}

// ---------------------------------------------------------------- scan --

struct Found {
    pid_t wanted;
    // Tells a scan that met the wanted pid from one that ended for another reason.
    bool seen;
    std::string text;  // the record as text
};

// An id the scan did not fill is (uid_t)-1 and becomes "-". The inner cast matters where unsigned
// long is wider: it gives 4294967295, whereas -1 cast directly would give the largest unsigned
// long and never match.
std::string id_text(unsigned long id)
{
    return id == static_cast<unsigned long>(static_cast<uid_t>(-1)) ? "-" : std::to_string(id);
}

// Callback for proc_scan: 1 asks for the next record, 0 ends the scan. If the pid is never met,
// the scan's last result stays 1 and the callers' check for 0 fails.
int record_wanted(const proc_record *record, void *data)
{
    auto *found = static_cast<Found *>(data);
    if (record->pid != found->wanted)
        return 1;
    found->seen = true;
    std::string &text = found->text;
    // A std::string must not be built from a null pointer, so fields left out by the flags need a
    // text of their own.
    text = "name=" + std::string(record->name ? record->name : "<null>");
    text += " ppid=" + std::to_string(record->ppid);
    text += " exe=" + std::string(record->exe ? record->exe : "<null>");
    text += " argv=";
    if (record->argv == nullptr) {
        text += "<null>";
    } else {
        // The brackets show where each argument ends: "first argument" stays one entry despite its
        // blank.
        for (char **argument = record->argv; *argument != nullptr; ++argument)
            text += "[" + std::string(*argument) + "]";
    }
    text += " uids=" + id_text(record->ruid) + "," + id_text(record->euid) + "," +
            id_text(record->suid);
    text += " gids=" + id_text(record->rgid) + "," + id_text(record->egid) + "," +
            id_text(record->sgid);
    return 0;
}

TEST_F(ProcScan, RecordHoldsWhatTheFlagsAskFor)
{
    const std::string path = sleeper("halvo-scanned");
    TestProcess process;
    // argv[0] differs from the file name on purpose, so the expected name halvo-scanned can only
    // come from the executed file, not the command line.
    process.start_with(
        [] {
            // Groups change first, because after giving up uid 0 the process could no longer take
            // foreign group ids. Three different values per set expose swapped fields; after the
            // exec, 4,5,6 reads as 4,5,5 and 7,8,9 as 7,8,8.
            if (setresgid(7, 8, 9) != 0 || setresuid(4, 5, 6) != 0)
                _exit(126);
        },
        path, {"first argument", "3600", "0"});
    const std::string parent = std::to_string(getpid());
    // Executing a program makes the saved ids the effective ones.
    struct Case {
        int flags;
        std::string expected;
    };
    // Name and parent come together whichever of their two flags is set, and so do uids and gids.
    // Fields not asked for stay null, -1 or the unset id. 63 has the six lowest bits set and
    // yields every field.
    const std::vector<Case> cases = {
        {PROC_SCAN_NAME,
         "name=halvo-scanned ppid=" + parent + " exe=<null> argv=<null> uids=-,-,- gids=-,-,-"},
        {PROC_SCAN_PARENT,
         "name=halvo-scanned ppid=" + parent + " exe=<null> argv=<null> uids=-,-,- gids=-,-,-"},
        {PROC_SCAN_EXE, "name=<null> ppid=-1 exe=" + path + " argv=<null> uids=-,-,- gids=-,-,-"},
        {PROC_SCAN_CMDLINE,
         "name=<null> ppid=-1 exe=<null> argv=[first argument][3600][0] uids=-,-,- gids=-,-,-"},
        {PROC_SCAN_UIDS, "name=<null> ppid=-1 exe=<null> argv=<null> uids=4,5,5 gids=7,8,8"},
        {PROC_SCAN_GIDS, "name=<null> ppid=-1 exe=<null> argv=<null> uids=4,5,5 gids=7,8,8"},
        {63, "name=halvo-scanned ppid=" + parent + " exe=" + path +
                 " argv=[first argument][3600][0] uids=4,5,5 gids=7,8,8"},
    };
    for (const Case &c : cases) {
        Found found{process.pid(), false, ""};
        EXPECT_EQ(0, proc_scan(c.flags, record_wanted, &found)) << c.flags;
        EXPECT_TRUE(found.seen) << c.flags;
        EXPECT_EQ(c.expected, found.text) << c.flags;
    }
}

// A name that imitates the fields after it does not move them.
TEST_F(ProcScan, NameWithBlanksAndParenthesesKeepsTheParentPid)
{
    TestProcess process;
    // In /proc/<pid>/stat the name stands in parentheses before the state and parent pid. Ending
    // it at the first ")" would read state R and parent 1 here; only the last ")" closes it.
    process.start_with([] { prctl(PR_SET_NAME, "x) R 1 (y", 0, 0, 0); });
    Found found{process.pid(), false, ""};
    EXPECT_EQ(0, proc_scan(PROC_SCAN_NAME, record_wanted, &found));
    EXPECT_EQ("name=x) R 1 (y ppid=" + std::to_string(getpid()) +
                  " exe=<null> argv=<null> uids=-,-,- gids=-,-,-",
              found.text);
}

// A callback result of 0 or below stops the scan at once, a positive one continues it, and
// proc_scan returns the last result either way.
TEST_F(ProcScan, LastCallbackResultEndsTheScan)
{
    struct Counter {
        int calls = 0;
        int answer;
    };
    // Without captures the lambda converts to a plain function pointer, so its state has to travel
    // through data.
    auto callback = [](const proc_record *, void *data) {
        auto *counter = static_cast<Counter *>(data);
        ++counter->calls;
        return counter->answer;
    };
    for (int answer : {0, -5}) {
        Counter counter{0, answer};
        EXPECT_EQ(answer, proc_scan(PROC_SCAN_NAME, callback, &counter));
        EXPECT_EQ(1, counter.calls) << answer;
    }
    // Our own process and the sandbox's shells are there at least.
    Counter counter{0, 2};
    EXPECT_EQ(2, proc_scan(PROC_SCAN_NAME, callback, &counter));
    EXPECT_LE(2, counter.calls);
}

// ------------------------------------------------------------ pid files --

TEST_F(ProcScan, ReadPidFileTakesOnlyAPositivePid)
{
    struct Case {
        std::string content;  // "<missing>" for no file
        pid_t expected;
    };
    // Leading white space is skipped and digits count up to the first other character, but any
    // sign is refused, even in "+5". 2147483647 is the largest pid_t; one more must give -1 rather
    // than wrap around. The 200 blanks catch a reader that looks only at a short beginning of the
    // file.
    const std::vector<Case> cases = {
        {"<missing>", -1},       {"4321\n", 4321},    {"     10826\n", 10826},
        {"\t77 trailing", 77},   {"123abc", 123},     {"abc\n", -1},
        {"", -1},                {"0\n", -1},         {"-1\n", -1},
        {"-4321\n", -1},         {"+5\n", -1},        {"99999999999\n", -1},
        {"2147483648\n", -1},    {"2147483647", 2147483647},
        // As Postfix writes master.pid.
        {std::string(27, ' ') + "24454\n", 24454},
        {std::string(200, ' ') + "24454\n", 24454},
    };
    const std::string path = root_ + "/master.pid";
    for (const Case &c : cases) {
        // Removes the previous case's file, without which "<missing>" would read old content.
        unlink(path.c_str());
        if (c.content != "<missing>")
            write_file(path, c.content);
        EXPECT_EQ(c.expected, read_pid_file(path.c_str())) << c.content;
    }
    // Neither a missing file nor unusable content is logged.
    EXPECT_TRUE(logged.empty());

    // Files that exist but cannot be opened or read are logged.
    const std::string under_file = path + "/pid";
    // The last case left a regular file at path, so a name below it fails with "Not a directory"
    // instead of counting as missing. The directory root_ can be opened, but reading it fails.
    EXPECT_EQ(-1, read_pid_file(under_file.c_str()));
    EXPECT_EQ(-1, read_pid_file(root_.c_str()));
    const Log expected = {
        {LOG_ERR, "open() pidfile '" + under_file + "' failed: Not a directory"},
        {LOG_ERR, "read from pidfile '" + root_ + "' failed"},
    };
    EXPECT_EQ(expected, logged);
}

TEST_F(ProcScan, PidFileProcessRunning)
{
    const std::string path = root_ + "/run.pid";
    write_file(path, std::to_string(getpid()) + "\n");
    EXPECT_EQ(0, pid_file_process_running(path.c_str()));
    for (const char *content : {"0\n", "-1\n", "garbage\n"}) {
        write_file(path, content);
        EXPECT_NE(0, pid_file_process_running(path.c_str())) << content;
    }
}

// ------------------------------------------------------------- signals --

// What a call printed and gave, from a child process.
std::string transcript_of(const std::function<int()> &call)
{
    // An exit status holds only eight bits, so a result of -1 appears as 255 in the transcripts.
    const ChildRun run = run_in_child([&] { return call() & 0xff; });
    return "status " + std::to_string(WEXITSTATUS(run.status)) + "\nstdout:\n" + run.out +
           "stderr:\n" + run.err;
}

TEST_F(ProcScan, SendSignalFieldSignalsEachMatchingProcessOnce)
{
    // The pid keeps the marker from matching processes of other runs.
    const std::string marker = "halvo-marker-" + std::to_string(getpid());
    TestProcess process;
    // The marker twice on one ps line.
    process.start_with([] {}, "/bin/sleep", {marker + " " + marker, "3600"});

    // Signal 0 delivers nothing but still counts the match, so the process must survive this call.
    EXPECT_EQ(1, send_signal_field("command", marker.c_str(), 0));
    EXPECT_EQ(0, proc_find_pid(process.pid()));
    EXPECT_EQ(0, send_signal_field("command", (marker + "-absent").c_str(), 0));
    // The heading "PPID" is no process.
    EXPECT_EQ(0, send_signal_field("ppid", "PPID", 0));

    EXPECT_EQ(1, send_signal_field("command", marker.c_str(), SIGTERM));
    // The status must show the SIGTERM sent above, so end() is given no signal of its own.
    const int status = process.end(0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(0, send_signal_field("command", marker.c_str(), 0));
}

// A command that holds a line feed and a pid cannot pass for a second line.
TEST_F(ProcScan, SendSignalFieldCannotBeFooledByALineFeedInACommand)
{
    const std::string marker = "halvo-forged-" + std::to_string(getpid());
    TestProcess process;
    // Printed raw, this command would add a line starting with pid 1 that also holds the marker,
    // and the count would be 2.
    process.start_with([] {}, "/bin/sleep", {marker + "\n 1 " + marker, "3600"});
    EXPECT_EQ("status 1\nstdout:\nstderr:\n",
              transcript_of([&] { return send_signal_field("command", marker.c_str(), 0); }));
}

TEST_F(ProcScan, SendSignalFieldRefusesAnEmptyPatternAndReportsAFailedPs)
{
    // An empty pattern is contained in every line, so without the refusal signal 9 would go to
    // every process listed.
    EXPECT_EQ("status 255\nstdout:\nsend_signal_field(): empty pattern\n"
              "stderr:\nsend_signal_field(): empty pattern\n",
              transcript_of([] { return send_signal_field("command", "", 9); }));

    // ps explains on stderr in its own words (as it does when run alone);
    // our report follows.
    char *ps_out = nullptr;
    char *ps_err = nullptr;
    // Runs ps with the same bad field to learn its own wording, which differs between versions,
    // instead of fixing it in the test.
    EXPECT_NE(0, fork_execl_getouterr(&ps_out, &ps_err, "/bin/ps", "/bin/ps", "-Aww", "-o",
                                      "pid,nosuchfield", static_cast<char *>(nullptr)));
    ASSERT_NE(nullptr, ps_err);
    const std::string report = "send_signal_field(): /bin/ps failed\n";
    EXPECT_EQ("status 255\nstdout:\n" + report + "stderr:\n" + ps_err + "\n" + report,
              transcript_of([] { return send_signal_field("nosuchfield", "x", 0); }));
    free(ps_out);
    free(ps_err);
}

TEST_F(ProcScan, KillallAndPidofFindTheProcessByName)
{
    // At most seven characters, such as "hk94303" for pid 4194303, which fits the 15 the kernel
    // keeps of a process name. It should also be unique, since killall signals every process so
    // named.
    const std::string name = "hk" + std::to_string(getpid() % 100000);
    const std::string path = sleeper(name);
    TestProcess process;
    process.start_with([] {}, path, {name, "3600"});

    EXPECT_EQ(0, pidof_running(name.c_str()));
    EXPECT_EQ(0, killall_signal(name.c_str(), SIGTERM));
    const int status = process.end(0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;

    // Quiet: a name no process has gives pidof's 1 and no output.
    EXPECT_EQ("status 1\nstdout:\nstderr:\n",
              transcript_of([&] { return pidof_running(name.c_str()); }));
    EXPECT_EQ("status 1\nstdout:\n/usr/bin/killall execution failed:\n" + name +
                  ": no process found\nstderr:\n/usr/bin/killall execution failed:\n" + name +
                  ": no process found\n",
              transcript_of([&] { return killall_signal(name.c_str(), SIGTERM); }));
}

}  // namespace
