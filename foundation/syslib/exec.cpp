/*
 * Starts child programs, connects their standard streams, collects what they print and turns their
 * wait status into a result. The variable-list forms first build an argument vector; the capturing
 * and reporting forms all end in run_capturing, which starts the child through fork_execv_pipes
 * and drains its pipes with poll. The popen functions run a shell command through openShellPipe
 * and closeShellPipe instead. fork_execv_pipes and fork_execl_pipes return a pid that the caller
 * must wait for, for example with wait_child; the other starters wait themselves. A failed pipe or
 * fork outside the popen functions ends the process with status 1.
 */
#include "foundation/syslib/exec.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "foundation/process/Spawn.h"
#include "foundation/syslib/child_streams.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"

namespace {

using halvo::process::SpawnRequest;
using halvo::process::closeShellPipe;
using halvo::process::openShellPipe;
using halvo::process::spawnOrFork;
using halvo::process::waitForChild;

// The list forms that put a path first take at most this many arguments
// after it.
constexpr int kMaxListArguments = 99;
// Fixed, whereas the directory of the admin utilities follows the configuration file.
constexpr const char *kLibUtilityDirectory = "/usr/lib/halvo-9.0";

// An argument vector of a path and at most 99 texts from a list.
struct BoundedVector {
    // 101 places: the path, 99 arguments and the closing null.
    const char *entries[kMaxListArguments + 2];

    // The cast only meets execv's parameter type; the texts are not written to here.
    char *const *get() { return const_cast<char *const *>(entries); }
};

// Stores the pointers without copying, so the texts must outlive the vector. The path brings count
// to 1 and 99 arguments bring it to 100, where the loop stops and the null goes into the last
// place. Arguments after the 99th are not taken, and with exactly 99 the list's own null is not
// read.
void collect_after_path(BoundedVector &vector, const char *first, va_list args)
{
    int count = 0;
    vector.entries[count++] = first;
    while (count <= kMaxListArguments) {
        const char *argument = va_arg(args, const char *);
        if (argument == nullptr)
            break;
        vector.entries[count++] = argument;
    }
    vector.entries[count] = nullptr;
}

// The whole vector from a list, in a heap array of exactly the needed size.
char **collect_whole_list(va_list args)
{
    // Unlike collect_after_path this puts no path in front, so the caller's list has to begin with
    // argv[0]. The caller frees the array, not the texts.
    va_list counting;
    // A list can be walked only once, so the counting uses a copy and the original is left for the
    // filling.
    va_copy(counting, args);
    size_t count = 0;
    while (va_arg(counting, const char *) != nullptr)
        ++count;
    va_end(counting);
    char **vector = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    // Status 1 does not return, so vector is not null below.
    if (vector == nullptr)
        emit_error_message(1, 0, "malloc() failed: %s", strerror(errno));
    for (size_t i = 0; i < count; ++i)
        vector[i] = va_arg(args, char *);
    vector[count] = nullptr;
    return vector;
}

// In a child: puts descriptor onto target (-1: a fresh /dev/null). 0 or -1.
int place_descriptor(int descriptor, int target)
{
    if (descriptor == target)
        return 0;
    if (descriptor == -1) {
        const int null_device = open("/dev/null", O_RDWR);
        if (null_device < 0)
            return -1;
        // open takes the lowest free number, which is target itself when that was closed; closing
        // it then would undo the placement.
        if (null_device == target)
            return 0;
        const int result = dup2(null_device, target) < 0 ? -1 : 0;
        close(null_device);
        return result;
    }
    return dup2(descriptor, target) < 0 ? -1 : 0;
}

// The exit result of a raw wait status.
int exit_result(int status)
{
    // Exit code 3 gives 3; an end by signal gives -1, unlike shell_result, which keeps the signal
    // number.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A capture buffer: allocated with 4096 bytes at the first readable event;
// before each read it grows by 4096 bytes while at most 4096 bytes long and
// doubles after that whenever fewer than 2048 bytes are free.
struct Capture {
    // The read end of the pipe, or -1 once closed.
    int descriptor = -1;
    // Owned here until release hands it to the caller.
    char *data = nullptr;
    // Kept below size, so that a byte is always left for the terminator.
    size_t length = 0;
    size_t size = 0;

    bool open() const { return descriptor >= 0; }
    // May be called repeatedly; the -1 makes open() false, which is what ends the loop in
    // run_capturing.
    void close_end()
    {
        if (descriptor >= 0)
            close(descriptor);
        descriptor = -1;
    }
    void reserve_for_read()
    {
        // The size goes from 4096 to 8192 once length passes 2048, and to 16384 once it passes
        // 6144. Every read thus has room for at least 2047 bytes.
        if (data == nullptr) {
            size = 4096;
        } else if (size - length < 2048) {
            size = size <= 4096 ? size + 4096 : size * 2;
        } else {
            return;
        }
        // With data still null this acts as malloc, so the first allocation takes the same path.
        char *grown = static_cast<char *>(realloc(data, size));
        if (grown == nullptr) {
            // Otherwise the error routine would append the system error text to the message.
            errno = 0;
            emit_error_message(1, 0, "Cannot allocate memory");
        }
        data = grown;
    }
    // Reads what is there; closes the end at end of file or on an error.
    void read_available()
    {
        reserve_for_read();
        // One byte less than is free, reserved for the terminator that release writes.
        const ssize_t got = read(descriptor, data + length, size - length - 1);
        if (got > 0) {
            length += static_cast<size_t>(got);
        } else if (got == 0) {
            // End of file comes only when every process holding the write end has closed it.
            close_end();
        } else if (errno != EAGAIN && errno != EINTR) {
            // EAGAIN and EINTR do not come here: they leave the end open and the next poll round
            // tries again.
            fprintf(stderr, "fork_exec*: read(pipe) failed: %s\n", strerror(errno));
            close_end();
        }
    }
    // The text for the caller: null when nothing was read.
    char *release()
    {
        close_end();
        if (data != nullptr && length == 0) {
            free(data);
            data = nullptr;
        }
        if (data != nullptr)
            data[length] = '\0';
        // Ownership passes to the caller, who frees the text.
        char *text = data;
        data = nullptr;
        return text;
    }
};

// Runs path with stdout (and, when err is not null, stderr) captured; the
// child's stdin, and its stderr when not captured, are the caller's.
int run_capturing(char **out, char **err, const char *path, char *const argv[])
{
    *out = nullptr;
    if (err != nullptr)
        *err = nullptr;
    Capture captures[2];
    const int streams = err != nullptr ? 2 : 1;
    int write_ends[2] = {-1, -1};
    for (int i = 0; i < streams; ++i) {
        int ends[2];
        // Close-on-exec keeps these ends out of other programs that the process may start
        // meanwhile.
        if (pipe2(ends, O_CLOEXEC) != 0)
            emit_error_message(1, 0, "fork_execv_getouterr: pipe() failed");
        // Only the read end is made non-blocking; the child's writes still block as it expects.
        if (fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK) != 0)
            emit_error_message(1, 0, "fork_execv_getouterr: fcntl(O_NONBLOCK) failed");
        captures[i].descriptor = ends[0];
        write_ends[i] = ends[1];
    }
    // 0 and 2 stand for the caller's own stdin and stderr, which the child then shares.
    const pid_t pid = fork_execv_pipes(0, write_ends[0], streams == 2 ? write_ends[1] : 2, path, argv);
    // While the parent held a write end, its own reads would not reach end of file.
    for (int i = 0; i < streams; ++i)
        close(write_ends[i]);

    int result = -1;
    bool reaped = false;
    // Both streams are drained together, because a child blocked on a full stderr pipe would not
    // finish its stdout.
    while (captures[0].open() || (streams == 2 && captures[1].open())) {
        struct pollfd watched[2];
        int count = 0;
        int which[2];
        // Closed ends are left out, so slots and captures can differ: once stdout has ended, slot
        // 0 is stderr and which[0] is 1.
        for (int i = 0; i < streams; ++i) {
            if (!captures[i].open())
                continue;
            watched[count].fd = captures[i].descriptor;
            watched[count].events = POLLIN;
            watched[count].revents = 0;
            which[count++] = i;
        }
        // The one-second limit gives the check below its turn when a background process left by
        // the child holds the pipes open.
        const int ready = poll(watched, static_cast<nfds_t>(count), 1000);
        if (ready > 0) {
            // Any event leads to a read, not just POLLIN: a bare hang-up has to be read to see the
            // end of file, or poll would report it again without end.
            for (int k = 0; k < count; ++k)
                if (watched[k].revents != 0)
                    captures[which[k]].read_available();
            continue;
        }
        // Silence (or a failed poll): the child may have ended while another
        // process keeps its streams open; its unread output is dropped then.
        int status = 0;
        // 0 means that the child is still running, and the loop goes on waiting for output.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended != 0) {
            result = ended < 0 ? -1 : exit_result(status);
            for (int i = 0; i < streams; ++i)
                captures[i].close_end();
            reaped = true;
        }
    }
    // A child collected in the loop must not be waited for again, as its pid no longer belongs to
    // it.
    if (!reaped)
        result = wait_child_status(pid, path, nullptr);
    *out = captures[0].release();
    if (err != nullptr)
        *err = captures[1].release();
    return result;
}

// The shell's exit code from a closeShellPipe status; 128 plus the signal number
// when a signal ended the shell, as the shell itself reports such an end, so
// that it is never taken for success nor for a command that could not be
// started (-1, also when the wait failed).
int shell_result(int status)
{
    // Tested first, because the macros would decode -1 as if it were a real status.
    if (status == -1)
        return -1;
    // A shell ended by SIGTERM, signal 15, gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A start of path with the vector and the caller's streams, no PATH search.
SpawnRequest program_request(const char *path, char *const argv[])
{
    SpawnRequest request;
    request.program = path;
    request.arguments = argv;
    return request;
}

// Starts the child (a failed fork ends the process after fork_message) and
// waits for this child only, so that other children of the caller are not
// reaped here. The raw status; -1 when the wait failed.
template <typename ForkedChild>
int start_and_wait(const SpawnRequest &request, ForkedChild &&forked_child, const char *fork_message)
{
    // Each forked_child passed in ends in execv or _exit, so a forked child does not run on into
    // the caller's code.
    const pid_t pid = spawnOrFork(&request, forked_child);
    if (pid < 0)
        emit_error_message(1, 0, "%s", fork_message);
    int status = 0;
    return waitForChild(pid, &status, 0) == pid ? status : -1;
}

}  // namespace

int fork_execv(const char *path, ...)
{
    BoundedVector vector;
    va_list args;
    va_start(args, path);
    collect_after_path(vector, path, args);
    va_end(args);

    SpawnRequest request = program_request(path, vector.get());
    // The child reads nothing and its output is discarded; the forked branch below sets up the
    // same by hand.
    for (int &stream : request.streams)
        stream = SpawnRequest::kDevNull;
    const int status = start_and_wait(request, [&] {
        close(0);
        close(1);
        close(2);
        // With 0 to 2 just closed this normally returns 0, which is then copied onto 1 and 2.
        const int null_device = open("/dev/null", O_RDWR);
        if (null_device >= 0) {
            for (int target = 0; target <= 2; ++target)
                if (null_device != target)
                    dup2(null_device, target);
            // A number up to 2 is one of the streams themselves and must stay open.
            if (null_device > 2)
                close(null_device);
        }
        execv(path, vector.get());
        // _exit, unlike exit, neither flushes stdio buffers copied from the parent nor runs its
        // exit handlers.
        _exit(255);
    }, "fork_execv: fork() failed");
    if (status == -1)
        return -1;
    // An end by signal is reported as 1 and cannot be told from exit code 1.
    return WIFSIGNALED(status) ? 1 : WEXITSTATUS(status);
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its kin: on Linux, exit code 3
// arrives as 768. A child that could not execute path exits with 255.
int spawn_and_wait(const char *path, char *const argv[])
{
    return start_and_wait(program_request(path, argv), [&] {
        execv(path, argv);
        _exit(255);
    }, "Unable to fork");
}

// Starts path with the three descriptors as its standard streams, -1 meaning /dev/null, and
// returns the pid without waiting. The parent's own copies stay open, so a caller that passes pipe
// ends closes them itself afterwards.
pid_t fork_execv_pipes(int fd_in, int fd_out, int fd_err, const char *path, char *const argv[])
{
    SpawnRequest request = program_request(path, argv);
    const int given[3] = {fd_in, fd_out, fd_err};
    bool valid = true;
    for (int stream = 0; stream < 3; ++stream) {
        request.streams[stream] = given[stream] == -1 ? SpawnRequest::kDevNull : given[stream];
        valid = valid && given[stream] >= -1;
    }
    // Every source above 2 is closed there with the rest.
    request.closeFrom3 = true;
    // A descriptor that is none is left to the forked child to report.
    const pid_t pid = spawnOrFork(valid ? &request : nullptr, [&] {
        // All three sources are lifted before the first is placed: with fd_out 0, putting fd_in
        // onto 0 first would overwrite the source of stdout.
        int sources[3] = {fd_in, fd_out, fd_err};
        bool placed = true;
        for (int target = 0; target < 3 && placed; ++target) {
            sources[target] = lift_standard_descriptor(sources[target], target);
            placed = sources[target] != LIFT_FAILED;
        }
        for (int target = 0; target < 3 && placed; ++target)
            placed = place_descriptor(sources[target], target) == 0;
        if (!placed) {
            // dprintf writes straight to the descriptor, past the stdio buffer inherited from the
            // parent.
            dprintf(2, "fork_execv: dup() failed: %s\n", strerror(errno));
            _exit(255);
        }
        // Only after the placing, since the sources themselves may be among the descriptors closed
        // here.
        close_descriptors_from_3();
        errno = 0;
        execv(path, argv);
        // Descriptor 2 is by now the stream chosen by the caller, so a capturing caller receives
        // this message as the child's error text.
        dprintf(2, "fork_execv: execv(\"%s\") failed: %s\n", path, strerror(errno));
        _exit(255);
    });
    if (pid < 0)
        emit_error_message(1, 0, "fork_execv_pipes: fork() failed");
    return pid;
}

// The list after path is the complete vector and starts with argv[0]; its length is not limited to
// 99.
pid_t fork_execl_pipes(int fd_in, int fd_out, int fd_err, const char *path, ...)
{
    va_list args;
    va_start(args, path);
    char **vector = collect_whole_list(args);
    va_end(args);
    const pid_t pid = fork_execv_pipes(fd_in, fd_out, fd_err, path, vector);
    // Frees the array of pointers only; the texts belong to the caller.
    free(vector);
    return pid;
}

// Both texts are the caller's to free, and each is null when its stream stayed empty. The result
// is the exit code, or -1 when the child was ended by a signal or could not be waited for.
int fork_execv_getouterr(char **out, char **err, const char *path, char *const argv[])
{
    return run_capturing(out, err, path, argv);
}

int fork_execl_getouterr(char **out, char **err, const char *path, ...)
{
    va_list args;
    va_start(args, path);
    char **vector = collect_whole_list(args);
    va_end(args);
    const int result = run_capturing(out, err, path, vector);
    free(vector);
    return result;
}

int fork_execv_getout(char **out, const char *path, char *const argv[])
{
    // The null makes the child write its errors directly to the caller's stderr.
    return run_capturing(out, nullptr, path, argv);
}

int fork_execl_getout(char **out, const char *path, ...)
{
    va_list args;
    va_start(args, path);
    char **vector = collect_whole_list(args);
    va_end(args);
    const int result = run_capturing(out, nullptr, path, vector);
    free(vector);
    return result;
}

int fork_execv_report(const char *path, char *const argv[], int quiet)
{
    char *out = nullptr;
    char *err = nullptr;
    const int result = run_capturing(&out, &err, path, argv);
    // On success, or when quiet, the captured output is dropped and only the result tells what
    // happened.
    if (result != 0 && !quiet) {
        if (out != nullptr) {
            // The child's stdout goes to stderr ahead of the message, which keeps it apart from
            // the caller's own results.
            fputs(out, stderr);
            fflush(stderr);
        }
        // The child's failure has nothing to do with our own errno.
        errno = 0;
        if (err != nullptr && err[0] != '\0')
            emit_error_message(0, 0, "%s execution failed:\n%s", path, err);
        else
            emit_error_message(0, 0, "%s execution failed (no output)", path);
    }
    free(out);
    free(err);
    return result;
}

// Takes at most 99 arguments and uses path as argv[0], whereas fork_execl_report_alloc takes any
// number and expects argv[0] in the list.
int fork_execl_report(const char *path, ...)
{
    BoundedVector vector;
    va_list args;
    va_start(args, path);
    collect_after_path(vector, path, args);
    va_end(args);
    return fork_execv_report(path, vector.get(), 0);
}

int fork_execl_report_alloc(const char *path, ...)
{
    va_list args;
    va_start(args, path);
    char **vector = collect_whole_list(args);
    va_end(args);
    const int result = fork_execv_report(path, vector, 0);
    free(vector);
    return result;
}

namespace {

bool valid_utility_name(const char *name)
{
    // A slash could lead out of the utility directory: "../bin/tool" is refused, "tool" is
    // accepted.
    if (strchr(name, '/') == nullptr)
        return true;
    errno = 0;
    emit_error_message(0, 0, "Utility name '%s' is invalid. Use only utility name without path.", name);
    return false;
}

std::string admin_utility_path(const char *name)
{
    // conf_value gives no null for an index of the table, which std::string could not take. With
    // the default root, "tool" becomes "/usr/local/oxa/admin/sbin/tool".
    return std::string(conf_value(CONF_PRODUCT_ROOT_D)) + "/admin/sbin/" + name;
}

}  // namespace

// argv is passed on unchanged, so argv[0] is whatever the caller put there; run_admin_utilityl
// puts the full path there.
int run_admin_utility(const char *name, char *const argv[])
{
    if (!valid_utility_name(name))
        return -1;
    const std::string path = admin_utility_path(name);
    return fork_execv_report(path.c_str(), argv, 0);
}

int run_admin_utilityl(const char *name, ...)
{
    if (!valid_utility_name(name))
        return -1;
    // The vector points into this string, which therefore has to live until the child has been
    // started.
    const std::string path = admin_utility_path(name);
    BoundedVector vector;
    va_list args;
    va_start(args, name);
    collect_after_path(vector, path.c_str(), args);
    va_end(args);
    return fork_execv_report(path.c_str(), vector.get(), 0);
}

int run_lib_utility(const char *name, ...)
{
    const std::string path = std::string(kLibUtilityDirectory) + "/" + name;
    BoundedVector vector;
    va_list args;
    va_start(args, name);
    collect_after_path(vector, path.c_str(), args);
    va_end(args);
    return fork_execv_report(path.c_str(), vector.get(), 0);
}

// Runs path on the two given descriptors and passes its stderr on through the error routine while
// it runs. Returns the exit code, or -1 when the arguments are refused, the wait fails, or the
// child is killed or stopped.
int util_exec(int fd_in, int fd_out, const char *path, char *const argv[])
{
    if (fd_in == STDIN_FILENO || fd_out == STDOUT_FILENO) {
        errno = 0;
        emit_error_message(0, 0, "values 0,1,2 not allowed for variables fd_in & fd_out\n");
        return -1;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        emit_error_message(1, 0, "fork_exec_fd pipe(): %s", strerror(errno));
    SpawnRequest request = program_request(path, argv);
    request.streams[0] = fd_in;
    request.streams[1] = fd_out;
    request.streams[2] = ends[1];
    // A descriptor that is none is left to the forked child to report.
    const pid_t pid = spawnOrFork(fd_in >= 0 && fd_out >= 0 ? &request : nullptr, [&] {
        close(ends[0]);
        // All three are lifted before the first dup2, which could otherwise overwrite a source
        // still needed.
        const int input = lift_standard_descriptor(fd_in, 0);
        const int output = lift_standard_descriptor(fd_out, 1);
        const int error_end = lift_standard_descriptor(ends[1], 2);
        if (input == LIFT_FAILED || output == LIFT_FAILED || error_end == LIFT_FAILED || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
            dup2(error_end, 2) < 0)
            _exit(255);
        // A pipe end that already was descriptor 2 (the caller's stderr was
        // closed) keeps its close-on-exec flag through dup2: clear it.
        if (error_end == 2 && fcntl(2, F_SETFD, 0) != 0)
            _exit(255);
        errno = 0;
        execv(path, argv);
        // Saved at once, since the calls that build the message may change errno.
        const int error = errno;
        dprintf(2, "Error occured during execv():\n%s%s", strerror(error),
                error == EFAULT
                    ? ", possible reason - NULL parameter is absent in util_exec(path, arg1, arg2, NULL) call.\n"
                    : ".\n");
        _exit(255);
    });
    if (pid < 0)
        emit_error_message(1, 0, "Error occured during fork():\n%s", strerror(errno));
    // Without this the read loop would wait on the parent's own write end and not finish.
    close(ends[1]);
    char chunk[4096];
    for (;;) {
        // Leaves a byte for the terminator, so one message carries at most 4095 bytes of the
        // child's text.
        const ssize_t got = read(ends[0], chunk, sizeof chunk - 1);
        if (got <= 0)
            break;
        chunk[got] = '\0';
        // Cleared for each chunk so that no unrelated system error is attached to the child's
        // words.
        errno = 0;
        emit_error_message(0, 0, "%s", chunk);
    }
    close(ends[0]);

    int status = 0;
    // WUNTRACED makes a stopped child return here too, instead of holding up the caller until it
    // is continued.
    if (waitForChild(pid, &status, WUNTRACED) != pid) {
        emit_error_message(0, 0, "Error occured during waiting the child process with pid: %d: %s\n",
                           static_cast<int>(pid), strerror(errno));
        return -1;
    }
    errno = 0;
    if (WIFSIGNALED(status)) {
        emit_error_message(0, 0, "The child process with pid %d killed by signal %i\n", static_cast<int>(pid),
                           WTERMSIG(status));
        return -1;
    }
    if (WIFSTOPPED(status)) {
        emit_error_message(0, 0, "The child process with pid %d stopped by signal %i\n", static_cast<int>(pid),
                           WSTOPSIG(status));
        return -1;
    }
    // Killed and stopped were handled above, so an exit code is present.
    return WEXITSTATUS(status);
}

// Runs command in a shell and stores its stdout in a buffer the caller frees. A silent command
// gives an empty string here, where run_capturing gives null; *out stays null only when -1 is
// returned before any reading.
int popen_exec(char **out, const char *command)
{
    *out = nullptr;
    pid_t shell = -1;
    FILE *stream = openShellPipe(command, "r", &shell);
    if (stream == nullptr) {
        fputs("popen_exec: failed to execute command: fork or pipe calls failed, or cannot allocate memory\n",
              stderr);
        return -1;
    }
    // 4096 characters and the terminator.
    size_t size = 4097;
    char *buffer = static_cast<char *>(malloc(size));
    if (buffer == nullptr) {
        fputs("popen_exec: failed to allocate memory\n", stderr);
        // Closing also collects the shell, which was already started.
        closeShellPipe(stream, shell);
        return -1;
    }
    size_t length = 0;
    bool storing = true;
    int character;
    while ((character = fgetc(stream)) != EOF) {
        if (!storing)
            continue;  // drained, so that the command is not left blocked
        // Grows when only the terminator's place is left: at length 4096 the size goes from 4097
        // to 8193.
        if (length + 1 >= size) {
            char *grown = static_cast<char *>(realloc(buffer, size + 4096));
            if (grown == nullptr) {
                fputs("popen_exec: warning: failed to allocate memory for command output buffer\n", stderr);
                // The text so far is given up as well, so the caller gets an empty string rather
                // than a cut one; the old buffer remains valid.
                length = 0;
                storing = false;
                continue;
            }
            buffer = grown;
            size += 4096;
        }
        buffer[length++] = static_cast<char>(character);
    }
    buffer[length] = '\0';
    *out = buffer;
    return shell_result(closeShellPipe(stream, shell));
}

int popen_exec_checked(const char *command)
{
    char *out = nullptr;
    const int result = popen_exec(&out, command);
    if (result == -1) {
        emit_error_message(0, 0, "popen_exec: failed to execute command: %s\n", strerror(errno));
    } else if (result != 0) {
        // A command's exit code says nothing about errno, so the message goes out without a system
        // error.
        errno = 0;
        emit_error_message(0, 0, "popen_exec: command failed code: %d , %s\n", result,
                           out != nullptr && out[0] != '\0' ? out : "error: none");
    }
    free(out);
    return result;
}

int popen_write(const char *command, const char *input)
{
    pid_t shell = -1;
    FILE *stream = openShellPipe(command, "w", &shell);
    if (stream == nullptr) {
        emit_error_message(0, 0, "Failed to execute command with input: either pipe, fork or memory allocation failed.");
        return -1;
    }
    const size_t total = strlen(input);
    // The shell was started before SIGPIPE is blocked for the writes, so it
    // and its commands keep the caller's signal mask.
    const size_t written = write_to_child(fileno(stream), input, total);
    // Closed before the count is checked: the command sees the end of its input, and the shell is
    // collected on both outcomes.
    const int status = closeShellPipe(stream, shell);
    // Takes precedence over the exit code: a command that stops reading early gives -1 even if it
    // exits with 0.
    if (written < total) {
        errno = 0;
        emit_error_message(0, 0, "Failed to execute command with input: only %u of %u bytes were written.",
                           static_cast<unsigned>(written), static_cast<unsigned>(total));
        return -1;
    }
    return shell_result(status);
}

int wait_child_status(pid_t pid, const char *name, int *status_out)
{
    if (name == nullptr)
        name = "<unknown>";
    // A negative pid given to waitpid would select some other child or a whole group.
    if (pid < 0) {
        halvo_log(LOG_ERR, "fork before spawning '%s' failed", name);
        return -1;
    }
    int status = 0;
    errno = 0;
    // Returns on stops and continuations as well as on the end. In those two cases the child still
    // exists and has yet to be collected.
    const pid_t ended = waitpid(pid, &status, WUNTRACED | WCONTINUED);
    if (ended < 0) {
        const int error = errno;
        halvo_log(LOG_ERR, "waitpid(%ld) for '%s' process failed: %s (%d)", static_cast<long>(pid), name,
                  strerror(error), error);
        return -1;
    }
    if (ended == 0) {
        halvo_log(LOG_ERR, "waitpid(%ld) for '%s' process returned unexpected 0 code", static_cast<long>(pid), name);
        return -1;
    }
    // Stored before it is judged, so a caller that gets -1 can still tell a kill from a stop.
    // After a failed wait it is left untouched.
    if (status_out != nullptr)
        *status_out = status;
    if (WIFSIGNALED(status)) {
        halvo_log(LOG_WARNING, "waitpid(%ld)=%ld: process '%s' killed by signal %d", static_cast<long>(pid),
                  static_cast<long>(ended), name, WTERMSIG(status));
        return -1;
    }
    if (WIFSTOPPED(status)) {
        halvo_log(LOG_WARNING, "waitpid(%ld)=%ld: process '%s' stopped by signal %d", static_cast<long>(pid),
                  static_cast<long>(ended), name, WSTOPSIG(status));
        return -1;
    }
    if (WIFCONTINUED(status)) {
        halvo_log(LOG_WARNING, "waitpid(%ld)=%ld: process '%s' continued", static_cast<long>(pid),
                  static_cast<long>(ended), name);
        return -1;
    }
    return WEXITSTATUS(status);
}

int wait_child(pid_t pid, const char *name)
{
    // Returns quietly for a fork that failed; wait_child_status would log it.
    if (pid == -1)
        return -1;
    return wait_child_status(pid, name, nullptr);
}
