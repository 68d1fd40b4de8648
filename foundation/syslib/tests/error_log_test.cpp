// The error routine and the log hooks. Both write to stderr and stdout and
// may end the process, and the hooks are process globals, so each case runs
// in a child process. In the child, stderr and stdout are streams that write
// into one pipe and mark every change of stream, so the transcript shows what
// went to which stream, in which order, and how the child ended.

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FatalExit.h"
#include "foundation/syslib/error_log.h"

// Under AddressSanitizer an allocation that cannot succeed ends the program
// unless null results are allowed; the cases of failed allocations need them.
extern "C" const char* __asan_default_options()
{
    // The sanitizer's runtime looks this function up by its plain name, so it needs C linkage and
    // must stay outside the unnamed namespace.
    return "allocator_may_return_null=1";
}

namespace {

// The pipe of the child and the stream that wrote last.
int transcript_fd = -1;
// Null until the first write, so that the first text gets a mark whichever stream it comes from.
const char* last_stream = nullptr;

// Repeats write until the whole text is out, as a pipe may take a part of it. On failure it leaves
// with _exit and not exit: exit would flush the marked streams, which would call back into this
// function. The parent then shows "[exit 120]".
void write_all(const char* data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(transcript_fd, data, length);
        if (written <= 0)
            _exit(120);
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void write_marked(const char* stream, const char* data, size_t length)
{
    // The pointers are compared, not the texts. That is enough because each of the two writers
    // passes its own literal from one place. Writes in a row to one stream share a single mark.
    if (last_stream != stream) {
        last_stream = stream;
        std::string mark = std::string("[") + stream + "]\n";
        write_all(mark.data(), mark.size());
    }
    write_all(data, length);
}

// The write callback of the stream, called when stdio flushes its buffer. It can report the full
// length without a check, because write_all either writes everything or ends the process.
ssize_t write_stderr(void*, const char* data, size_t length)
{
    write_marked("stderr", data, length);
    return static_cast<ssize_t>(length);
}

ssize_t write_stdout(void*, const char* data, size_t length)
{
    write_marked("stdout", data, length);
    return static_cast<ssize_t>(length);
}

// A fully buffered stream: only what the code flushes (or exit flushes)
// reaches the pipe, so a missing flush shows as a wrong order.
FILE* marked_stream(cookie_write_function_t* writer)
{
    // The members are the read, write, seek and close callbacks in that order. With no close
    // callback, closing the stream leaves the pipe open.
    cookie_io_functions_t functions = {nullptr, writer, nullptr, nullptr};
    FILE* stream = fopencookie(nullptr, "w", functions);
    if (stream == nullptr)
        _exit(121);
    // Buffering has to be chosen before the first output to the stream.
    setvbuf(stream, nullptr, _IOFBF, 1 << 16);
    return stream;
}

// pid is kept after the child is gone because the syslog test needs it to recognize that child's
// lines. It stays -1 when the pipe or the fork fails.
struct ChildRun {
    std::string transcript;
    pid_t pid;
};

// Runs body in a child. When body returns, "[returned] <its report>" ends
// the transcript; the last line tells how the child ended. The child ends
// the program as a program's entry does: a fatal end is its exit status.
ChildRun run_in_child(const std::function<std::string()>& body)
{
    ChildRun run{"", -1};
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        run.transcript = std::string("pipe: ") + strerror(errno);
        return run;
    }
    // Text still buffered here would be copied into the child and could be printed a second time
    // when the child ends.
    fflush(stdout);
    fflush(stderr);
    run.pid = fork();
    if (run.pid < 0) {
        run.transcript = std::string("fork: ") + strerror(errno);
        return run;
    }
    if (run.pid == 0) {
        close(pipe_fds[0]);
        transcript_fd = pipe_fds[1];
        // With glibc these two names are variables that can be assigned. Output through stdio then
        // goes into the transcript, while bytes written directly to descriptors 1 and 2 would not.
        // The change stays in the child.
        stderr = marked_stream(write_stderr);
        stdout = marked_stream(write_stdout);
        std::string report;
        try {
            report = body();
        } catch (const halvo::FatalExit& fatal) {
            // A fatal end leaves through here, so its transcript has no "[returned]" line: status
            // 7 gives the text of the streams and then "[exit 7]".
            halvo::endForkedChild(fatal);
        }
        // Text that body left unflushed goes out before the report. The order here is fixed,
        // stderr then stdout, whatever order it was written in.
        fflush(stderr);
        fflush(stdout);
        last_stream = nullptr;
        std::string line = "[returned] " + report + "\n";
        // The report goes straight to the pipe without a stream mark, which is why the expected
        // texts have "[returned]" right after the last output.
        write_all(line.data(), line.size());
        // Leaves without running the exit handlers of the test runner, of which this process is a
        // copy.
        _exit(0);
    }
    // The read loop ends only when no write end is left open, including this one.
    close(pipe_fds[1]);
    char buffer[4096];
    ssize_t received;
    while ((received = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        run.transcript.append(buffer, static_cast<size_t>(received));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(run.pid, &status, 0);
    // A child killed by a signal has no exit code, so the raw status is shown: signal 9 gives
    // "[wait status 9]".
    if (WIFEXITED(status))
        run.transcript += "[exit " + std::to_string(WEXITSTATUS(status)) + "]\n";
    else
        run.transcript += "[wait status " + std::to_string(status) + "]\n";
    return run;
}

// Calls the error routine with errno set as given and reports its result
// and errno afterwards.
std::string error_with_errno(int status, int error_number, const char* format, const char* text)
{
    // errno is an input of the routine, so it is set directly before the call, with nothing
    // between that could change it.
    errno = error_number;
    int result = emit_error_message(status, 1, format, text);
    // Saved before the report is built, since the allocations of string building may change errno.
    int after = errno;
    return std::to_string(result) + ", errno " + std::to_string(after);
}

// Runs end, which is to end the program, and reports the status it ended
// with and whether the frame of this function was left through its
// destructors.
std::string fatal_status(const std::function<void()>& end)
{
    bool unwound = false;
    // Its destructor is the evidence: the flag turns true only if the frame is really unwound,
    // which a direct exit from inside end() would not do.
    struct Guard {
        bool& unwound;
        ~Guard() { unwound = true; }
    };
    try {
        // The guard lives inside the try block, so it is destroyed before the handler runs and the
        // handler can read the flag. Declared outside the block it would still be alive there and
        // the flag false.
        const Guard guard{unwound};
        end();
    } catch (const halvo::FatalExit& fatal) {
        // The exception stops here, so the child itself ends normally: a status of 5 appears as
        // "[returned] status 5, unwound" followed by "[exit 0]".
        return "status " + std::to_string(fatal.status()) + (unwound ? ", unwound" : "");
    }
    return "went on";
}

// The complete text on stderr and then again on stdout. text needs its final line feed, or the
// "[stdout]" mark would not start a line of its own.
std::string both_streams(const std::string& text)
{
    return "[stderr]\n" + text + "[stdout]\n" + text;
}

// body runs in the child, so what it does to errno, prog_name and the hooks is gone with that
// process and cannot reach the next case. The string it returns becomes the report.
struct ChildCase {
    std::string title;
    std::function<std::string()> body;
    std::string expected;
};

// The numbers and wordings are those of Linux and its C library in English; with another message
// language the comparisons would fail.
const std::string kENOENT = "System error 2: No such file or directory\n";
const std::string kENOMEM = "System error 12: Cannot allocate memory\n";
// Longer than the 4096-byte buffer of run_in_child, so the parent has to put this transcript
// together from several reads.
const std::string kLong(5000, 'x');

// The table is built at the first call and kept for the life of the program, so the returned
// reference stays valid.
const std::vector<ChildCase>& error_routine_cases()
{
    // The line feed rule differs with errno. With errno 0 one is added only if the message lacks
    // it, so "line\n" stays as it is. With errno 13 one is put before the system error line in
    // either case, so "denied\n" is followed by an empty line.
    static const std::vector<ChildCase> cases = {
        {"a word with errno 2 gets the system error line on both streams",
         [] { return error_with_errno(0, ENOENT, "%s", "failed"); },
         both_streams("failed\n" + kENOENT) + "[returned] 0, errno 2\n[exit 0]\n"},
        {"without errno there is no suffix, and a final newline is not doubled",
         [] { return error_with_errno(0, 0, "%s\n", "line"); },
         both_streams("line\n") + "[returned] 0, errno 0\n[exit 0]\n"},
        {"a message ending with a newline keeps it before the system error line",
         [] { return error_with_errno(0, EACCES, "%s\n", "denied"); },
         both_streams("denied\n\nSystem error 13: Permission denied\n") +
             "[returned] 0, errno 13\n[exit 0]\n"},
        {"a 5000-character message is printed whole with its suffix",
         [] { return error_with_errno(0, ENOENT, "%s", kLong.c_str()); },
         both_streams(kLong + "\n" + kENOENT) + "[returned] 0, errno 2\n[exit 0]\n"},
        {"the program name prefixes the first line on each stream",
         [] {
             // The prefix is the part after the last slash, here "tool", and it is put once before
             // the whole message: "second" starts its line without it.
             prog_name = "/usr/local/sbin/tool";
             return error_with_errno(0, 0, "%s", "first\nsecond");
         },
         both_streams("tool: first\nsecond\n") + "[returned] 0, errno 0\n[exit 0]\n"},
        {"a program name without a last component gives no prefix",
         [] {
             // Nothing follows the last slash, so the colon is dropped together with the name.
             prog_name = "/usr/local/sbin/";
             return error_with_errno(0, 0, "%s", "plain");
         },
         both_streams("plain\n") + "[returned] 0, errno 0\n[exit 0]\n"},
        {"status 1 ends the process after both streams are written",
         [] { return error_with_errno(1, 0, "%s", "fatal"); },
         both_streams("fatal\n") + "[exit 1]\n"},
        {"status 7 with errno set ends with 7 after the full message",
         [] {
             // A name without a slash is used whole. As status 7 does not return, error_with_errno
             // never gets to build its report.
             prog_name = "rostadm";
             return error_with_errno(7, ENOENT, "cannot read %s", "/etc/x");
         },
         both_streams("rostadm: cannot read /etc/x\n" + kENOENT) + "[exit 7]\n"},
        {"a non-zero status ends the program through the caller's frames, carrying the status",
         [] {
             // errno is set within the inner function, right before the call, so that wrapping it
             // in a std::function cannot disturb the value.
             return fatal_status([] {
                 errno = ENOENT;
                 emit_error_message(5, 0, "%s", "end");
             });
         },
         both_streams("end\n" + kENOENT) + "[returned] status 5, unwound\n[exit 0]\n"},
        {"the fatal form prints as the error routine does and ends with its status",
         [] {
             return fatal_status([] {
                 prog_name = "tool";
                 // A value left over from setting up the child would add a system error line to
                 // the message; several bodies below clear errno for the same reason.
                 errno = 0;
                 emit_fatal_message(6, "%s %d", "gone", 2);
             });
         },
         both_streams("tool: gone 2\n") + "[returned] status 6, unwound\n[exit 0]\n"},
        {"the argument-list form under its second name formats the same",
         [] {
             // A va_list can be made only inside a function with variable arguments, so the case
             // brings a small one of its own.
             struct Call {
                 static int v(const char* format, ...)
                 {
                     va_list args;
                     va_start(args, format);
                     int result = emit_error_message_v(0, 0, format, args);
                     va_end(args);
                     return result;
                 }
             };
             errno = 0;
             return std::to_string(Call::v("%s=%d", "size", 42));
         },
         both_streams("size=42\n") + "[returned] 0\n[exit 0]\n"},
        {"checked allocation of 0 bytes gives a usable block",
         [] {
             void* block = checked_malloc(0);
             // Plain realloc with size 0 may free the block and return null. The report "block"
             // shows that the checked form still hands back a block, which the caller then owns
             // and frees.
             block = checked_realloc(block, 0);
             std::string report = block != nullptr ? "block" : "null";
             free(block);
             return report;
         },
         "[returned] block\n[exit 0]\n"},
        {"a failed allocation ends the process with its size",
         [] {
             // On a 64-bit system SIZE_MAX / 2 is 9223372036854775807, more than can be allocated.
             // The expected text holds these digits, so it fits that word size.
             checked_malloc(SIZE_MAX / 2);
             return std::string("survived");
         },
         both_streams("alloc(9223372036854775807)\n" + kENOMEM) + "[exit 1]\n"},
        {"a failed reallocation ends the process with its size",
         [] {
             void* block = checked_malloc(16);
             // The size in the message is the new one that was asked for, not the 16 bytes of the
             // existing block.
             checked_realloc(block, SIZE_MAX / 2);
             return std::string("survived");
         },
         both_streams("alloc(9223372036854775807)\n" + kENOMEM) + "[exit 1]\n"},
        {"parameters all used pass, a difference ends the process",
         [] {
             errno = 0;
             // Equal counts return without output, so the single message in the transcript comes
             // from the second call, with 2 against 3.
             check_all_params_used(3, 3);
             check_all_params_used(2, 3);
             return std::string("survived");
         },
         both_streams("Some parameters in command string are left unprocessed. Check parameters "
                      "please.\n") +
             "[exit 1]\n"},
        {"a parameter is required only after a previous one",
         [] {
             errno = 0;
             // The first result is turned into a string directly, as "b" must come back. The
             // second may be null and is therefore only compared: with no previous parameter, a
             // missing one is no error.
             std::string report = std::string(require_param("a", "b", "second")) + " " +
                                  (require_param(nullptr, nullptr, "first") == nullptr
                                       ? "null"
                                       : "value");
             return report;
         },
         "[returned] b null\n[exit 0]\n"},
        {"an empty parameter after a previous one ends the process",
         [] {
             errno = 0;
             // An empty text counts as missing here even though the pointer is not null. The third
             // argument is used as the name in the message.
             require_param("a", "", "domain");
             return std::string("survived");
         },
         both_streams("Missing parameter 'domain' or previous parameter is empty.\n") +
             "[exit 1]\n"},
    };
    return cases;
}

void PrintTo(const ChildCase& c, std::ostream* out) { *out << c.title; }

class ErrorRoutine : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ErrorRoutine, PrintsOnStderrThenStdoutAndEndsOnNonZeroStatus)
{
    EXPECT_EQ(GetParam().expected, run_in_child(GetParam().body).transcript) << GetParam().title;
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorRoutine, ::testing::ValuesIn(error_routine_cases()));

// Gives the tests a way to call the va_list hook with ordinary arguments. The hook is read at each
// call, so it is the one that halvo_log_init installed last.
void log_through_logv(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    halvo_logv(priority, format, args);
    va_end(args);
}

const std::vector<ChildCase>& console_cases()
{
    // A smaller number is more urgent, and a record is shown if its number is not above the
    // threshold. With the initial 6, LOG_INFO (6) is shown and LOG_DEBUG (7) is not. LOG_USER |
    // LOG_WARNING is 8 + 4 = 12, so that warning is hidden although 4 alone would pass.
    static const std::vector<ChildCase> cases = {
        {"the initial threshold is LOG_INFO; a facility counts as part of the number",
         [] {
             halvo_log(LOG_INFO, "info %d", 6);
             halvo_log(LOG_DEBUG, "debug");
             log_through_logv(LOG_ERR, "error through %s", "logv");
             halvo_log(LOG_USER | LOG_WARNING, "warning with a facility");
             return std::string();
         },
         both_streams("info 6\n") + both_streams("error through logv\n") +
             "[returned] \n[exit 0]\n"},
        {"threshold 3 hides LOG_INFO and LOG_WARNING and shows LOG_ERR and LOG_CRIT",
         [] {
             // With threshold 3, the numbers 6 and 4 are hidden and 3 and 2 are shown. The calls
             // alternate between the two hooks, so both have to apply the threshold.
             halvo_log_init("console", LOG_ERR, LOG_MAIL, 0, "test");
             halvo_log(LOG_INFO, "info");
             log_through_logv(LOG_WARNING, "warning");
             halvo_log(LOG_ERR, "error");
             log_through_logv(LOG_CRIT, "critical");
             return std::to_string(log_settings.console_threshold);
         },
         both_streams("error\n") + both_streams("critical\n") + "[returned] 3\n[exit 0]\n"},
        {"threshold 0 shows priority 0 only, and a negative threshold counts as 0",
         [] {
             halvo_log_init("console", 0, LOG_MAIL, 0, "test");
             halvo_log(LOG_EMERG, "emergency");
             halvo_log(LOG_ALERT, "alert");
             // The report is read after this call, so the 0 in it shows that -4 was stored as 0;
             // LOG_EMERG, which is 0, still passes.
             halvo_log_init("console", -4, LOG_MAIL, 0, "test");
             halvo_log(LOG_EMERG, "again");
             halvo_log(LOG_ALERT, "alert again");
             return std::to_string(log_settings.console_threshold);
         },
         both_streams("emergency\n") + both_streams("again\n") + "[returned] 0\n[exit 0]\n"},
        {"after syslog, a console target brings the console printer back",
         [] {
             halvo_log_init(nullptr, 0, LOG_MAIL, 0, "test");
             // The hooks must be compared now, before the next init puts the console printer back.
             // Both have to differ for the report to say "syslog hooks".
             bool syslog_hooks = halvo_log != halvo_log_console &&
                                 halvo_logv != halvo_logv_console;
             halvo_log_init("console", LOG_INFO, LOG_AUTH, 0, "test");
             halvo_log(LOG_INFO, "back on the console");
             // LOG_AUTH is 4 * 8 = 32, so the second init replaced the facility LOG_MAIL, which is
             // 16.
             return std::string(syslog_hooks ? "syslog hooks" : "console hooks") + ", facility " +
                    std::to_string(log_settings.facility);
         },
         both_streams("back on the console\n") +
             "[returned] syslog hooks, facility 32\n[exit 0]\n"},
    };
    return cases;
}

class ConsoleLog : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ConsoleLog, PrintsUpToTheThreshold)
{
    EXPECT_EQ(GetParam().expected, run_in_child(GetParam().body).transcript) << GetParam().title;
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleLog, ::testing::ValuesIn(console_cases()));

// The lines of the syslog catcher's file sent by ident[pid], with the
// timestamp taken out ("<PRI>ident[pid]: message"); waits up to five seconds
// for count of them.
std::string caught_lines(const std::string& tag, size_t count)
{
    const char* state = getenv("HALVO_SANDBOX_STATE");
    const std::string path = std::string(state != nullptr ? state : "") + "/syslog.log";
    // The priority in angle brackets is captured and kept while the month, day and time after it
    // are dropped, since they change from run to run.
    const std::regex timestamp("^(<[0-9]+>)[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} ");
    std::string result;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Each attempt reads the file from its beginning, so lines found by the previous attempt
        // would otherwise be there twice.
        result.clear();
        size_t found = 0;
        std::ifstream file(path);
        std::string line;
        while (std::getline(file, line)) {
            std::string bare = std::regex_replace(line, timestamp, "$1",
                                                  std::regex_constants::format_first_only);
            size_t start = bare.find('>');
            // The tag must follow directly after the priority. A line that merely mentions it
            // further on, or that has no priority at all, is passed over.
            if (start != std::string::npos && bare.compare(start + 1, tag.size(), tag) == 0) {
                result += bare + "\n";
                ++found;
            }
        }
        if (found >= count)
            break;
        // The catcher writes on its own time and may lag behind the child's exit. 100 attempts
        // with pauses of 50 ms make the five seconds.
        usleep(50000);
    }
    // After the last attempt the lines found so far are returned, so the failed comparison shows
    // which ones did not arrive.
    return result;
}

// options goes to halvo_log_init as it stands. The expected tag has the pid for both cases, so it
// must appear even with options 0.
struct SyslogCase {
    std::string title;
    int facility;
    int options;
    std::string ident;
};

void PrintTo(const SyslogCase& c, std::ostream* out) { *out << c.title; }

class SyslogLog : public ::testing::TestWithParam<SyslogCase> {};

TEST_P(SyslogLog, ReceivesEveryPriorityWithThePid)
{
    // Without the syslog socket there is nobody to receive the records, so the test is skipped
    // before a child is started.
    if (access("/dev/log", W_OK) != 0)
        GTEST_SKIP() << "no /dev/log here: run inside tests/sandbox/run --syslog";
    const SyslogCase& c = GetParam();
    ChildRun run = run_in_child([&c] {
        // A threshold that the console would apply plays no part in syslog.
        halvo_log_init(nullptr, LOG_ERR, c.facility, c.options, c.ident.c_str());
        halvo_log(LOG_CRIT, "critical %s", "one");
        // LOG_DEBUG is 7, far above the LOG_ERR threshold of 3 given to the init call, and is
        // still expected to arrive.
        log_through_logv(LOG_DEBUG, "debug %d", 2);
        return std::string("sent");
    });
    // There are no stream marks in this text, so a record that also went to the console would fail
    // the test.
    EXPECT_EQ("[returned] sent\n[exit 0]\n", run.transcript) << c.title;
    // The child's pid tells its lines from those that other processes sent under the same name.
    const std::string tag = c.ident + "[" + std::to_string(run.pid) + "]: ";
    std::ostringstream expected;
    // A facility leaves the low three bits free for the priority: 16 | 2 gives <18> and 16 | 7
    // gives <23> for mail, 32 | 2 gives <34> and 32 | 7 gives <39> for auth.
    expected << "<" << (c.facility | LOG_CRIT) << ">" << tag << "critical one\n"
             << "<" << (c.facility | LOG_DEBUG) << ">" << tag << "debug 2\n";
    EXPECT_EQ(expected.str(), caught_lines(tag, 2)) << c.title;
}

// The second name contains blanks. They are part of the tag, which caught_lines compares by its
// full length and does not split at a blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyslogLog,
    ::testing::Values(SyslogCase{"mail facility, no options given", LOG_MAIL, 0, "mxadm"},
                      SyslogCase{"auth facility with LOG_PID given too", LOG_AUTH,
                                 LOG_PID | LOG_NDELAY, "poplock DB cleanup"}));

}  // namespace
