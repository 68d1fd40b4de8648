// The service runner in the sandbox: the stand-in init scripts of
// tests/sandbox/setup-paths.sh log every call to initd.log and keep a
// running/stopped state; the real Postfix runs through Debian's own
// /etc/init.d/postfix (in a private network namespace, with a private
// syslog). The panel configuration is read once per process, so every call
// runs in a child of its own; the test compares the child's whole
// transcript: its result, what it printed and logged, initd.log and
// rc_actions.log.

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/proc_scan.h"
#include "foundation/syslib/service.h"
#include "tests/support/fs_util_child.h"
#include "tests/support/text_files.h"
#include "foundation/syslib/tests/test_process.h"

namespace {

using halvo_test::ChildRun;
using halvo_test::run_in_child;
using halvo_test::TestProcess;

const std::string kState = getenv("HALVO_SANDBOX_STATE") ? getenv("HALVO_SANDBOX_STATE") : "";
const std::string kInitdLog = kState + "/initd.log";
const std::string kServices = kState + "/services/";
const std::string kRcLog = "/usr/local/oxa/tmp/rc_actions.log";
const std::string kConf = "/etc/oxa/oxa.conf";
const std::string kMasterPid = POSTFIX_MASTER_PID_FILE;

using text_files::read_file;
using text_files::write_file;

// The log hooks write into the child's stderr, in order with the error
// routine's messages.
void log_to_stderr(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    fprintf(stderr, "log %d: ", priority);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}

double seconds_since(const timespec &start)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

class Service : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(kState.empty()) << "runs in the sandbox only";
        saved_conf_ = read_file(kConf);
        reset();
    }
    void TearDown() override
    {
        write_file(kConf, saved_conf_);
        for (const std::string &path : created_)
            unlink(path.c_str());
        unlink(kMasterPid.c_str());
    }

    // Forgets every call and state of the stand-ins and the init-script log.
    void reset()
    {
        write_file(kInitdLog, "");
        for (const char *service : {"kx-remote", "courier-imapd", "tomcat5", "apache2"})
            unlink((kServices + service).c_str());
        unlink(kRcLog.c_str());
    }

    void set_running(const std::string &service) { write_file(kServices + service, ""); }

    void add_conf_line(const std::string &line) { write_file(kConf, saved_conf_ + line + "\n"); }

    // A script the test made; removed afterwards.
    void add_script(const std::string &path, const std::string &body, mode_t mode = 0755)
    {
        write_file(path, "#!/bin/sh\n" + body, mode);
        created_.push_back(path);
    }

    // Runs call in a child; its result, output, logs and the two init-script
    // logs as one text.
    std::string transcript(const std::function<int()> &call)
    {
        const ChildRun run = run_in_child([&] {
            halvo_log = log_to_stderr;
            return call() & 0xff;
        });
        std::string result;
        if (WIFEXITED(run.status)) {
            const int code = WEXITSTATUS(run.status);
            result = "result " + std::to_string(code == 255 ? -1 : code);
        } else {
            result = "raw status " + std::to_string(run.status);
        }
        return result + "\nstdout:\n" + run.out + "stderr:\n" + run.err + "initd.log:\n" +
               read_file(kInitdLog) + "rc_actions.log:\n" + read_file(kRcLog);
    }

    std::string saved_conf_;
    std::vector<std::string> created_;
};

std::string expect(int result, const std::string &out, const std::string &err,
                   const std::string &initd, const std::string &rc)
{
    return "result " + std::to_string(result) + "\nstdout:\n" + out + "stderr:\n" + err +
           "initd.log:\n" + initd + "rc_actions.log:\n" + rc;
}

// --------------------------------------------------------------- runner --

TEST_F(Service, EachActionRunsItsScriptWithItsWord)
{
    add_script("/etc/init.d/halvo-probe.sh", "echo \"$0 $*\"\n");
    add_script("/etc/init.d-halvo-probe", "echo \"$0 $*\"\n");
    const std::string unknown = "Unable to find start/stop script for 'nosuch'\n";
    const std::string failed = "Service /etc/init.d/kx-remote failed to bogus\n";
    struct Case {
        const char *title;
        std::vector<std::string> running;
        std::function<int()> call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"start", {}, startKxRemote, expect(0, "", "", "kx-remote start\n", "")},
        {"stop", {"kx-remote"}, stopKxRemote, expect(0, "", "", "kx-remote stop\n", "")},
        {"restart", {}, restartKxRemote, expect(0, "", "", "kx-remote restart\n", "")},
        {"status of a running service",
         {"kx-remote"},
         statusKxRemote,
         expect(0, "", "", "kx-remote status\n", "kx-remote is running\n")},
        {"failed status is silent",
         {},
         statusKxRemote,
         expect(-1, "", "", "kx-remote status\n", "kx-remote is stopped\n")},
        {"reload",
         {},
         [] { return service_action("courier-imapd", "reload"); },
         expect(0, "", "", "courier-imapd reload\n", "")},
        {"failed action",
         {},
         [] { return service_action("kx-remote", "bogus"); },
         expect(-1, failed, failed, "kx-remote bogus\n",
                "Usage: /etc/init.d/kx-remote {start|stop|restart|reload|status}\n")},
        {"no script",
         {},
         [] { return service_action("nosuch", "start"); },
         expect(-1, unknown, unknown, "", "<missing>")},
        {"no name",
         {},
         [] { return service_action("", "start"); },
         expect(-1, "Unknown service\n", "Unknown service\n", "", "<missing>")},
        {"script with .sh",
         {},
         [] { return service_action("halvo-probe", "start"); },
         expect(0, "", "", "", "/etc/init.d/halvo-probe.sh start\n")},
        {"script beside init.d",
         {},
         [] { return service_action("-halvo-probe", "stop"); },
         expect(0, "", "", "", "/etc/init.d-halvo-probe stop\n")},
        // The web server's name in any case reaches its own script.
        {"web server by name in upper case",
         {"apache2"},
         [] { return service_action("APACHE2", "status"); },
         expect(0, "", "", "apache2 status\n", "apache2 is running\n")},
        {"Tomcat by name in mixed case",
         {},
         [] { return service_action("Tomcat5", "restart"); },
         expect(0, "", "", "tomcat5 restart\n", "")},
    };
    for (const Case &c : cases) {
        reset();
        for (const std::string &service : c.running)
            set_running(service);
        EXPECT_EQ(c.expected, transcript(c.call)) << c.title;
    }
}

TEST_F(Service, NoRestartDaemonMakesEveryActionSucceedWithoutRunningAnything)
{
    add_conf_line("NO_RESTART_DAEMON\tyes");
    const std::vector<std::function<int()>> calls = {
        [] { return service_action("kx-remote", "start"); },
        [] { return service_action("nosuch", "start"); },
        [] { return service_action("", "stop"); },
        [] { return service_action("apache2", "start"); },
        [] { return service_action("tomcat5", "stop"); },
        [] { return service_action("postfix", "restart"); },
        reloadPostfix,
        statusKxRemote,
        stopKxRemote,
    };
    for (size_t index = 0; index < calls.size(); ++index)
        EXPECT_EQ(expect(0, "", "", "", "<missing>"), transcript(calls[index])) << index;
}

// The script's side of a run: argument 0 and 1, directory, session, open
// descriptors, stdin, and both output streams in the log.
TEST_F(Service, ScriptRunsAloneInItsOwnSessionAndDirectory)
{
    char pattern[] = "/var/tmp/service.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string directory = pattern;
    const std::string script = directory + "/probe";
    add_script(script,
               "echo \"argv: $0 $*\"\n"
               "echo \"cwd: $(pwd)\"\n"
               "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
               "[ \"$sid\" = $$ ] && echo 'session leader: yes' || echo 'session leader: no'\n"
               "[ -e /proc/$$/fd/7 ] && echo 'fd 7: open' || echo 'fd 7: closed'\n"
               "echo \"stdin: $(readlink /proc/$$/fd/0)\"\n"
               "echo 'to stderr' >&2\n");
    const std::string run_once = "argv: " + script +
                                 " start\n"
                                 "cwd: " +
                                 directory +
                                 "\n"
                                 "session leader: yes\n"
                                 "fd 7: closed\n"
                                 "stdin: /dev/null\n"
                                 "to stderr\n";
    const std::string transcript_text = transcript([&] {
        umask(0);
        const int descriptor = open("/dev/null", O_RDONLY);
        dup2(descriptor, 7);
        chdir("/");
        const int first = run_init_script(script.c_str(), "start");
        return first != 0 ? first : run_init_script(script.c_str(), "start");
    });
    EXPECT_EQ(expect(0, "", "", "", run_once + run_once), transcript_text);
    struct stat status;
    ASSERT_EQ(0, stat(kRcLog.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);
    remove_tree(directory.c_str(), 1);
}

// fork() runs the handlers of pthread_atfork; posix_spawn does not.
int forks_seen = 0;
void count_fork() { ++forks_seen; }

// A script starts without a fork; only one that cannot be started is
// forked, so that its child tells why, as it always did.
TEST_F(Service, ScriptStartsWithoutAForkAndForksOnlyWhenItCannotStart)
{
    static const bool registered = pthread_atfork(count_fork, nullptr, nullptr) == 0;
    ASSERT_TRUE(registered);
    char pattern[] = "/var/tmp/service.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string directory = pattern;
    const std::string runs = directory + "/runs";
    const std::string not_executable = directory + "/not-executable";
    add_script(runs, "echo ran\n");
    add_script(not_executable, "echo ran\n", 0644);
    const std::string refused = "Service " + not_executable + " failed to start\n";
    struct Case {
        std::string script;
        std::string transcript;
    };
    const std::vector<Case> cases = {
        {runs, expect(0, "forks: 0\n", "", "", "ran\n")},
        {not_executable, expect(-1, refused + "forks: 1\n", refused, "", "")},
    };
    for (const Case &c : cases) {
        reset();
        EXPECT_EQ(c.transcript, transcript([&] {
                      forks_seen = 0;
                      const int result = run_init_script(c.script.c_str(), "start");
                      printf("forks: %d\n", forks_seen);
                      fflush(stdout);
                      return result;
                  }))
            << c.script;
    }
    remove_tree(directory.c_str(), 1);
}

TEST_F(Service, FailuresOfTheScriptAreReported)
{
    char pattern[] = "/var/tmp/service.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string directory = pattern;
    const std::string exits = directory + "/exits";
    const std::string killed = directory + "/killed";
    const std::string stops = directory + "/stops";
    add_script(exits, "exit 3\n");
    add_script(killed, "kill -9 $$\n");
    const std::string stopped_pid = directory + "/stopped.pid";
    add_script(stops, "echo $$ > " + stopped_pid + "\nkill -STOP $$\n");
    const std::string missing = directory + "/missing";
    const std::string under_file = exits + "/script";
    struct Case {
        std::string script;
        const char *action;
        int exit_status;
        std::string message;  // on both streams
    };
    const std::vector<Case> cases = {
        {exits, "start", -1, "Service " + exits + " failed to start\n"},
        {exits, "graceful", -1, "Service " + exits + " failed to gracefully restart\n"},
        {exits, "status", -1, ""},
        {killed, "stop", -1, "Unable to stop service " + killed + ": daemon killed by signal 9\n"},
        {stops, "graceful", -1,
         "Unable to gracefully restart service " + stops + ": daemon stopped by signal 19\n"},
        // These mean a broken installation and end the process.
        {missing, "start", 1,
         "No such file '" + missing +
             "': No such file or directory\nSystem error 2: No such file or directory\n"},
        {under_file, "start", 1,
         "No such file '" + under_file + "': Not a directory\nSystem error 20: Not a directory\n"},
        {directory, "start", 1, "Not a regular file: '" + directory + "'\n"},
    };
    for (const Case &c : cases) {
        reset();
        EXPECT_EQ(expect(c.exit_status, c.message, c.message, "",
                         c.exit_status == 1 ? "<missing>" : ""),
                  transcript([&] { return run_init_script(c.script.c_str(), c.action); }))
            << c.script << " " << c.action;
    }
    // The stopped script is nobody's to reap: end it.
    const pid_t stopped = read_pid_file(stopped_pid.c_str());
    ASSERT_LT(0, stopped);
    kill(stopped, SIGKILL);
    remove_tree(directory.c_str(), 1);
}

TEST_F(Service, PrintServiceState)
{
    EXPECT_EQ(expect(0, "is running\n", "", "", "<missing>"),
              transcript([] { return print_service_state(0); }));
    EXPECT_EQ(expect(0, "is stopped\n", "", "", "<missing>"),
              transcript([] { return print_service_state(-1); }));
}

// ------------------------------------------------------ Postfix master --

// A stand-in Postfix master: a process with one child of the given name;
// the child dies with the master. It has the name by the time start_with
// returns; with named_on_signal it takes the name only once it gets SIGUSR1.
void start_master(TestProcess &master, const char *child_name, bool named_on_signal = false)
{
    master.start_with([=] {
        // Blocked before the fork: a signal sent as soon as the master runs
        // waits for the child's sigwait.
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, nullptr);
        const pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Named before the descriptors go: among them is the child's
            // copy of start_with's ready pipe, whose closing lets the test
            // go on and look for the child by its name.
            if (!named_on_signal)
                prctl(PR_SET_NAME, child_name);
            for (int descriptor = 3; descriptor < 1024; ++descriptor)
                close(descriptor);
            if (named_on_signal) {
                int signal = 0;
                sigwait(&usr1, &signal);
                prctl(PR_SET_NAME, child_name);
            }
            for (;;)
                pause();
        }
    });
}

// Counts the opens of master.pid, each check of the master opening it once:
// how many checks a wait made, rather than how long it took. The closes are
// watched too: inotify merges an event with an unread one just like it, and
// a close comes between two opens.
class MasterPidOpens {
public:
    MasterPidOpens()
        : inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)),
          watch_(inotify_add_watch(inotify_, kMasterPid.c_str(), IN_OPEN | IN_CLOSE_NOWRITE))
    {
    }
    ~MasterPidOpens() { close(inotify_); }
    bool watching() const { return inotify_ >= 0 && watch_ >= 0; }

    // Waits for the next open; whether one came (false once the watch is
    // gone, or when master.pid has seen nothing for a minute: every wait of
    // these tests checks within seconds, so a wait that stopped checking
    // fails the test instead of holding it).
    bool next()
    {
        for (;;) {
            const int event = take();
            if (event == kOpen)
                return true;
            if (event == kGone)
                return false;
            if (event != kNone)
                continue;
            pollfd ready = {inotify_, POLLIN, 0};
            const int got = poll(&ready, 1, 60 * 1000);
            if (got == 0 || (got < 0 && errno != EINTR))
                return false;
        }
    }

    // The opens not yet taken by next(), without waiting.
    int pending()
    {
        int count = 0;
        for (int event = take(); event != kNone && event != kGone; event = take())
            count += event == kOpen ? 1 : 0;
        return count;
    }

private:
    enum { kNone, kOpen, kOther, kGone };

    // The next event that is there, without waiting.
    int take()
    {
        struct inotify_event event;
        const ssize_t got = read(inotify_, &event, sizeof event);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return kNone;
        if (got != static_cast<ssize_t>(sizeof event) || (event.mask & (IN_IGNORED | IN_DELETE_SELF)) != 0)
            return kGone;
        return (event.mask & IN_OPEN) != 0 ? kOpen : kOther;
    }

    int inotify_;
    int watch_;
};

// The pid of the first child of parent (with that name, when one is given;
// other than except, when one is given), or -1.
pid_t child_of(pid_t parent, const char *name = nullptr, pid_t except = -1)
{
    struct Search {
        pid_t parent;
        const char *name;
        pid_t except;
        pid_t child;
    } search = {parent, name, except, -1};
    proc_scan(
        PROC_SCAN_PARENT,
        [](const proc_record *record, void *data) {
            auto *wanted = static_cast<Search *>(data);
            if (record->ppid != wanted->parent || record->pid == wanted->except ||
                (wanted->name != nullptr && strcmp(record->name, wanted->name) != 0))
                return 1;
            wanted->child = record->pid;
            return 0;
        },
        &search);
    return search.child;
}

// True once the kernel has pid under that name (what a process scan reads),
// within about ten seconds.
bool named(pid_t pid, const std::string &name)
{
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    for (int check = 0; check < 1000; ++check) {
        if (read_file(comm) == name + "\n")
            return true;
        usleep(10000);
    }
    return false;
}

void write_master_pid(pid_t pid)
{
    char text[32];
    snprintf(text, sizeof text, "%10d\n", pid);  // as Postfix writes it
    write_file(kMasterPid, text);
}

TEST_F(Service, MasterRunsOnlyWithAQmgrChildOfThePidInMasterPid)
{
    TestProcess master;
    start_master(master, "qmgr");
    TestProcess stale;
    start_master(stale, "pickup");
    const pid_t qmgr = child_of(master.pid(), "qmgr");
    ASSERT_LT(0, qmgr);
    struct Case {
        std::string content;  // "<missing>" for no file
        int expected;
    };
    const std::vector<Case> cases = {
        {"<missing>", 1},
        {"", 1},
        {"junk\n", 1},
        {"0\n", 1},
        {"-1\n", 1},
        {std::to_string(master.pid()) + "\n", 0},
        {"    " + std::to_string(master.pid()) + "\n", 0},
        {std::to_string(stale.pid()) + "\n", 1},
        {std::to_string(qmgr) + "\n", 1},
    };
    for (const Case &c : cases) {
        unlink(kMasterPid.c_str());
        if (c.content != "<missing>")
            write_file(kMasterPid, c.content);
        EXPECT_EQ(c.expected, waitPostfixMaster(0)) << c.content;
    }
}

// The most checks a wait of seconds may make: the checks, each a scan of
// /proc, are never closer than a millisecond and soon 20 ms apart; a wait
// that spun would make thousands.
int most_checks(int seconds)
{
    return seconds * 1000 / 20 + 20;
}

TEST_F(Service, WaitForTheMasterEndsAsSoonAsQmgrAppears)
{
    // No master (master.pid names a process without a qmgr child): checks
    // from the start until the second is over, the last one at its end.
    write_master_pid(getpid());
    {
        MasterPidOpens opens;
        ASSERT_TRUE(opens.watching());
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        EXPECT_EQ(1, waitPostfixMaster(1));
        EXPECT_LE(1.0, seconds_since(start));
        const int checks = opens.pending();
        EXPECT_LE(3, checks);
        EXPECT_GE(most_checks(1), checks);
    }

    // qmgr appears once the second check has begun. Every check that opens
    // master.pid after the rename is seen finds qmgr: the first of them at
    // the latest ends the wait, and none comes after the one that found it
    // (a check under way while the rename was awaited may have found it
    // already, so there is one open at most after the rename, or none).
    // That next check comes within milliseconds, not after a pause of a
    // second: the wait is over well within half a second of the rename.
    TestProcess master;
    start_master(master, "qmgr", true);
    const pid_t unnamed = child_of(master.pid());
    ASSERT_LT(0, unnamed);
    write_master_pid(master.pid());
    MasterPidOpens opens;
    ASSERT_TRUE(opens.watching());
    int found = -1;
    timespec ended = {};
    std::thread waiting([&] {
        found = waitPostfixMaster(5);
        clock_gettime(CLOCK_MONOTONIC, &ended);
    });
    const bool began = opens.next() && opens.next();
    kill(unnamed, SIGUSR1);
    const bool renamed = named(unnamed, "qmgr");
    timespec renamed_at;
    clock_gettime(CLOCK_MONOTONIC, &renamed_at);
    const int before_rename_seen = opens.pending();
    waiting.join();
    ASSERT_TRUE(began);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(0, found);
    EXPECT_GE(1, opens.pending()) << before_rename_seen << " checks began while the rename was awaited";
    EXPECT_GT(0.5, seconds_since(renamed_at) - seconds_since(ended));
}

TEST_F(Service, StartAndStopLeaveThePostfixMasterAsItIs)
{
    TestProcess master;
    start_master(master, "qmgr");
    write_master_pid(master.pid());
    EXPECT_EQ(expect(0, "", "", "", "<missing>"), transcript(startPostfix));
    EXPECT_EQ(0, proc_find_pid(master.pid()));

    unlink(kMasterPid.c_str());
    EXPECT_EQ(expect(0, "", "", "", "<missing>"), transcript(stopPostfix));
}

// With the actions switched off, what remains of a restart is the wait for
// the master: up to five seconds, and over as soon as it runs.
TEST_F(Service, RestartWaitsForTheMasterAfterTheAction)
{
    add_conf_line("NO_RESTART_DAEMON\t1");
    // master.pid names a process without a qmgr child: checks for five
    // seconds, closer together at first than later.
    write_master_pid(getpid());
    {
        MasterPidOpens opens;
        ASSERT_TRUE(opens.watching());
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        EXPECT_EQ(expect(1, "", "", "", "<missing>"), transcript(restartPostfix));
        EXPECT_LE(5.0, seconds_since(start));
        const int checks = opens.pending();
        EXPECT_LE(6, checks);
        EXPECT_GE(most_checks(5), checks);
    }

    TestProcess master;
    start_master(master, "qmgr");
    write_master_pid(master.pid());
    MasterPidOpens opens;
    ASSERT_TRUE(opens.watching());
    EXPECT_EQ(expect(0, "", "", "", "<missing>"), transcript(restartPostfix));
    EXPECT_EQ(1, opens.pending());
}

// The master's pid from master.pid once it has a qmgr child; -1 when that
// does not happen within about ten seconds.
pid_t running_master()
{
    for (int check = 0; check < 100; ++check) {
        if (waitPostfixMaster(0) == 0)
            return read_pid_file(POSTFIX_MASTER_PID_FILE);
        usleep(100000);
    }
    return -1;
}

// The pid of a qmgr child of master other than old, once there is one
// (within about ten seconds), or -1.
pid_t new_qmgr(pid_t master, pid_t old)
{
    for (int check = 0; check < 100; ++check) {
        const pid_t qmgr = child_of(master, "qmgr", old);
        if (qmgr > 0)
            return qmgr;
        usleep(100000);
    }
    return -1;
}

// True once pid is gone or a zombie (which init reaps when it likes),
// within about fifteen seconds.
bool gone(pid_t pid)
{
    for (int check = 0; check < 150; ++check) {
        const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t end_of_name = stat.rfind(')');
        if (proc_find_pid(pid) != 0 || stat == "<missing>" ||
            (end_of_name != std::string::npos && stat.compare(end_of_name, 4, ") Z ") == 0))
            return true;
        usleep(100000);
    }
    return false;
}

class RealPostfix : public Service {
protected:
    void TearDown() override
    {
        // Never leave a master behind in the sandbox.
        const pid_t pid = read_pid_file(POSTFIX_MASTER_PID_FILE);
        if (pid > 0 && proc_find_pid(pid) == 0) {
            fork_execv("/usr/sbin/postfix", "stop", static_cast<char *>(nullptr));
            if (!gone(pid)) {
                char *exe = proc_exe_of_pid(pid);
                if (exe != nullptr && strcmp(exe, "/usr/lib/postfix/sbin/master") == 0)
                    kill(pid, SIGKILL);
                free(exe);
            }
        }
        Service::TearDown();
    }
};

TEST_F(RealPostfix, StartsAndStopsThroughDebiansInitScript)
{
    ASSERT_EQ(0, fork_execv("/usr/sbin/postfix", "check", static_cast<char *>(nullptr)));
    ASSERT_EQ(1, waitPostfixMaster(0));
    // Debian's script says "." for each of its stop and start; a reload
    // says nothing.
    const auto dots = [](int count) {
        std::string text;
        for (int dot = 0; dot < count; ++dot)
            text += ".\n";
        return text;
    };

    // From stopped, a restart starts the master and waits for it.
    ASSERT_EQ(expect(0, "", "", "", dots(2)), transcript(restartPostfix));
    const pid_t master = running_master();
    ASSERT_LT(0, master);
    char *exe = proc_exe_of_pid(master);
    ASSERT_NE(nullptr, exe);
    EXPECT_STREQ("/usr/lib/postfix/sbin/master", exe);
    free(exe);

    // Running: start runs no script.
    EXPECT_EQ(expect(0, "", "", "", dots(2)), transcript(startPostfix));
    // A reload makes the master start its qmgr anew: until the new one
    // runs, the master does not count as running. The old one may stay a
    // while as a zombie, which still counts: the new one is waited for.
    const pid_t qmgr = child_of(master, "qmgr");
    EXPECT_EQ(expect(0, "", "", "", dots(2)), transcript(reloadPostfix));
    EXPECT_TRUE(gone(qmgr));
    EXPECT_LT(0, new_qmgr(master, qmgr));
    EXPECT_EQ(master, running_master());

    EXPECT_EQ(expect(0, "", "", "", dots(3)), transcript(stopPostfix));
    EXPECT_TRUE(gone(master));
    EXPECT_EQ(1, waitPostfixMaster(0));

    // Stopped: stop runs no script; start brings a new master up.
    EXPECT_EQ(expect(0, "", "", "", dots(3)), transcript(stopPostfix));
    EXPECT_EQ(expect(0, "", "", "", dots(4)), transcript(startPostfix));
    const pid_t second = running_master();
    EXPECT_LT(0, second);
    EXPECT_NE(master, second);
    EXPECT_EQ(expect(0, "", "", "", dots(5)), transcript(stopPostfix));
    EXPECT_TRUE(gone(second));
}

// When pid started, in seconds of CLOCK_BOOTTIME (field 22 of its stat
// file, in clock ticks since boot), or -1.
double boot_seconds_at_start(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const size_t end_of_name = stat.rfind(')');
    unsigned long long ticks = 0;
    if (end_of_name == std::string::npos ||
        sscanf(stat.c_str() + end_of_name + 1,
               " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
               &ticks) != 1)
        return -1;
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double boot_seconds_now()
{
    timespec now;
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// When the wait's end came after the real master's qmgr started, in
// seconds, for the master named in master.pid; -1 when none runs.
double lateness_after_qmgr(double returned)
{
    const pid_t master = running_master();
    const pid_t qmgr = master > 0 ? child_of(master, "qmgr") : -1;
    const double started = qmgr > 0 ? boot_seconds_at_start(qmgr) : -1;
    return started < 0 ? -1 : returned - started;
}

// The real master starts its qmgr some milliseconds after it is up: a wait
// whose check came just before is over as soon as that qmgr runs, not a
// second later. First the wait runs while Postfix is started by hand (its
// first check is seen before the start), then a restart of the running
// master through Debian's script waits.
TEST_F(RealPostfix, WaitForTheMasterIsOverAsSoonAsQmgrRuns)
{
    ASSERT_EQ(0, fork_execv("/usr/sbin/postfix", "check", static_cast<char *>(nullptr)));
    ASSERT_EQ(1, waitPostfixMaster(0));
    {
        write_master_pid(getpid());
        MasterPidOpens opens;
        ASSERT_TRUE(opens.watching());
        int found = -1;
        double returned = 0;
        // A start on a loaded machine may take longer than a restart's
        // five seconds: this wait is given a minute.
        std::thread waiting([&] {
            found = waitPostfixMaster(60);
            returned = boot_seconds_now();
        });
        const bool began = opens.next();
        const int started = fork_execv("/usr/sbin/postfix", "start", static_cast<char *>(nullptr));
        waiting.join();
        ASSERT_TRUE(began);
        ASSERT_EQ(0, started);
        ASSERT_EQ(0, found);
        const double late = lateness_after_qmgr(returned);
        ASSERT_LE(0, late);
        EXPECT_GT(0.5, late) << "the wait was over " << late << " s after qmgr started";
    }
    const ChildRun run = run_in_child([] { return restartPostfix() & 0xff; });
    const double returned = boot_seconds_now();
    ASSERT_TRUE(WIFEXITED(run.status));
    ASSERT_EQ(0, WEXITSTATUS(run.status)) << run.err;
    const double late = lateness_after_qmgr(returned);
    ASSERT_LE(0, late);
    EXPECT_GT(0.5, late) << "the restart was over " << late << " s after qmgr started";
}

// ---------------------------------------------- web server and Tomcat --

TEST_F(Service, WebServerAndTomcatFlows)
{
    const std::string start = "apache2 status\nipcsweep.sh \napache2 start\napache2 status\n";
    const std::string started = "apache2 is stopped\napache2 is running\n";
    struct Case {
        const char *title;
        std::vector<std::string> running;
        std::function<int()> call;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"start", {}, [] { return httpd_action("start"); }, expect(0, "", "", start, started)},
        {"stop", {"apache2"}, [] { return httpd_action("stop"); },
         expect(0, "", "", "apache2 stop\n", "")},
        {"stop with a free port", {"apache2"}, [] { return stop_httpd(0, 8089, 0); },
         expect(0, "", "", "apache2 stop\n", "")},
        {"restart", {"apache2"}, [] { return httpd_action("Restart"); },
         expect(0, "", "", "apache2 stop\n" + start, started)},
        {"status of a stopped server", {}, [] { return httpd_action("STATUS"); },
         expect(-1, "", "", "apache2 status\n", "apache2 is stopped\n")},
        {"graceful", {"apache2"}, [] { return httpd_action("graceful"); },
         expect(0, "", "", "apache2 graceful\n", "")},
        {"graceful restart", {"apache2"}, [] { return restart_httpd(1, 0, 0); },
         expect(0, "", "", "apache2 graceful\n", "")},
        {"no clean-up while running", {"apache2"}, [] { cleanup_httpd_ipc(); return 0; },
         expect(0, "", "", "apache2 status\n", "apache2 is running\n")},
        {"Tomcat stop restarts the web server", {"tomcat5", "apache2"},
         [] { return tomcat_action("stop"); },
         expect(0, "", "", "tomcat5 stop\napache2 stop\n" + start, started)},
        {"Tomcat start", {}, start_tomcat, expect(0, "", "", "tomcat5 start\n", "")},
        {"Tomcat status", {"tomcat5"}, [] { return tomcat_action("status"); },
         expect(0, "", "", "tomcat5 status\n", "tomcat5 is running\n")},
    };
    for (const Case &c : cases) {
        reset();
        for (const std::string &service : c.running)
            set_running(service);
        EXPECT_EQ(c.expected, transcript(c.call)) << c.title;
    }
}

TEST_F(Service, WebServerStartRemovesDanglingIncludeLinks)
{
    const std::string vhosts = "/etc/httpd/conf/halvo.conf.d/vhosts";
    const std::string wildcards = "/etc/httpd/conf/halvo.conf.d/wildcards";
    ASSERT_EQ(0, system(("mkdir -p " + vhosts + " " + wildcards).c_str()));
    write_file(vhosts + "/kept.conf", "");
    ASSERT_EQ(0, symlink("kept.conf", (vhosts + "/good.conf").c_str()));
    ASSERT_EQ(0, symlink("gone.conf", (vhosts + "/dangling.conf").c_str()));
    ASSERT_EQ(0, symlink("/nonexistent/x.conf", (wildcards + "/dangling.conf").c_str()));
    EXPECT_EQ(0, run_in_child([] { return start_httpd(); }).status);

    std::string seen;
    for (const std::string &path : {vhosts + "/kept.conf", vhosts + "/good.conf",
                                    vhosts + "/dangling.conf", wildcards + "/dangling.conf"}) {
        struct stat status;
        seen += path + (lstat(path.c_str(), &status) == 0 ? " there\n" : " removed\n");
    }
    EXPECT_EQ(vhosts + "/kept.conf there\n" + vhosts + "/good.conf there\n" + vhosts +
                  "/dangling.conf removed\n" + wildcards + "/dangling.conf removed\n",
              seen);
    remove_tree("/etc/httpd", 1);
}

TEST_F(Service, TcpPortIsTakenOnlyWhileSomethingListens)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_LE(0, listener);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 1));
    socklen_t length = sizeof address;
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length));
    const int port = ntohs(address.sin_port);

    EXPECT_EQ(0, tcp_port_free(port));
    EXPECT_EQ(0, tcp_ports_free(0, port));
    EXPECT_EQ(0, tcp_ports_free(port, 0));
    EXPECT_NE(0, tcp_ports_free(0, 0));
    close(listener);
    EXPECT_NE(0, tcp_port_free(port));
    EXPECT_NE(0, tcp_ports_free(port, port));
}

}  // namespace
