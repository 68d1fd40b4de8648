// The init scripts' runner of the service actions and the hold they take
// their turns under.
#include "foundation/syslib/service_script.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/files/locked_file.h"
#include "foundation/process/Spawn.h"
#include "foundation/syslib/child_streams.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"

int ServiceActionHold::depth = 0;
locked_file *ServiceActionHold::record = nullptr;

ServiceActionHold::ServiceActionHold()
{
    // No action runs a script then: there is nothing to take turns for.
    if (depth > 0 || conf_lookup("NO_RESTART_DAEMON") != nullptr) {
        ++depth;
        held = true;
        return;
    }
    locked_file *taken = lock_file(SERVICE_ACTIONS_LOCK, 0);
    if (!lock_held(taken)) {
        if (taken != nullptr)
            close_locked_file(taken);
        return;
    }
    record = taken;
    depth = 1;
    held = true;
}

ServiceActionHold::~ServiceActionHold()
{
    if (held && --depth == 0) {
        close_locked_file(record);
        record = nullptr;
    }
}

int ServiceActionHold::descriptor()
{
    return record != nullptr ? record->fd : -1;
}

namespace {

// How an action reads in messages.
const char *action_text(const char *action)
{
    return strcmp(action, "graceful") == 0 ? "gracefully restart" : action;
}

std::string rc_actions_log()
{
    char path[4096];
    snprintf(path, sizeof path, RC_ACTIONS_LOG_FORMAT, conf_value(CONF_PRODUCT_ROOT_D));
    return path;
}

// The directory an init script runs in: its own.
std::string script_directory(const char *script)
{
    std::string directory = script;
    const size_t slash = directory.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
}

// The forked child's side of run_init_script, step by step; never returns.
[[noreturn]] void exec_init_script(const char *script, const char *action, const char *log)
{
    const std::string directory = script_directory(script);
    if (chdir(directory.c_str()) != 0)
        emit_fatal_message(1, "Unable to change directory to %s: %s\n", directory.c_str(), strerror(errno));
    if (setsid() < 0) {
        perror("setsid() failed");
        _exit(3);
    }
    close_descriptors_from_3();
    const int input = open("/dev/null", O_RDONLY);
    int output = open(log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (output < 0)
        output = open("/dev/null", O_WRONLY);
    if (input >= 0 && input != 0) {
        dup2(input, 0);
        close(input);
    }
    if (output >= 0) {
        dup2(output, 1);
        dup2(output, 2);
        if (output > 2)
            close(output);
    }
    execlp(script, script, action, static_cast<char *>(nullptr));
    _exit(errno);
}

// The start time of a process (field 22 of /proc/<pid>/stat, in clock
// ticks since boot), which tells it apart from a later one with its pid;
// false when no such process runs.
bool process_start_time(pid_t pid, unsigned long long &start)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE *stat_file = fopen(path, "re");
    if (stat_file == nullptr)
        return false;
    char line[1024];
    const bool read = fgets(line, sizeof line, stat_file) != nullptr;
    fclose(stat_file);
    // The name in parentheses may hold blanks: the fields follow its end.
    const char *fields = read ? strrchr(line, ')') : nullptr;
    if (fields == nullptr)
        return false;
    char state;
    return sscanf(fields + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &state, &start) == 2;
}

// The init script that runs under the hold is named in the lock file, as
// "<pid> <start time>", from its start until it has been waited for.
void note_running_script(pid_t pid)
{
    const int fd = ServiceActionHold::descriptor();
    unsigned long long start = 0;
    if (fd < 0 || !process_start_time(pid, start))
        return;
    char text[64];
    const int length = snprintf(text, sizeof text, "%d %llu\n", static_cast<int>(pid), start);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(length), 0) != length)
        emit_error_message(0, 0, "Unable to write %s: %s\n", SERVICE_ACTIONS_LOCK, strerror(errno));
}

void clear_running_script()
{
    const int fd = ServiceActionHold::descriptor();
    if (fd >= 0 && ftruncate(fd, 0) != 0)
        emit_error_message(0, 0, "Unable to write %s: %s\n", SERVICE_ACTIONS_LOCK, strerror(errno));
}

// A script named in the lock file outlived the action that started it (its
// starter was killed): it still changes its service, so the next action
// waits for its end. Only a lock file of our own user with one link is
// believed.
void wait_for_orphaned_script()
{
    const int fd = ServiceActionHold::descriptor();
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_uid != geteuid() || info.st_nlink != 1)
        return;
    char text[64] = {};
    if (pread(fd, text, sizeof text - 1, 0) <= 0)
        return;
    int pid = 0;
    unsigned long long noted = 0;
    unsigned long long start = 0;
    if (sscanf(text, "%d %llu", &pid, &noted) != 2 || pid <= 1 || pid == getpid())
        return;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (process < 0)
        return;
    // Checked once the descriptor is open: it then names the process noted.
    if (process_start_time(pid, start) && start == noted) {
        struct pollfd ended = {process, POLLIN, 0};
        while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
        }
    }
    close(process);
    clear_running_script();
}

}  // namespace

int run_service_script(const char *service, const char *action)
{
    static const char *const kScriptForms[] = {"/etc/init.d/%s", "/etc/init.d/%s.sh",
                                               "/etc/init.d%s"};
    for (const char *form : kScriptForms) {
        char script[4096];
        snprintf(script, sizeof script, form, service);
        if (access(script, F_OK) == 0)
            return run_init_script(script, action);
    }
    errno = 0;
    emit_error_message(0, 0, "Unable to find start/stop script for '%s'\n", service);
    return -1;
}

int run_init_script(const char *script, const char *action)
{
    errno = 0;
    const char *text = action_text(action);
    struct stat status;
    if (stat(script, &status) != 0) {
        const char *reason = strerror(errno);
        if (errno == ENOENT || errno == ENOTDIR)
            emit_fatal_message(1, "No such file '%s': %s", script, reason);
        emit_fatal_message(1, "Error during access to '%s': %s", script, reason);
    }
    if (!S_ISREG(status.st_mode))
        emit_fatal_message(1, "Not a regular file: '%s'", script);

    const ServiceActionHold hold;
    if (!hold.held)
        return -1;
    wait_for_orphaned_script();

    const std::string log = rc_actions_log();
    // What we printed so far must not be printed again by the child.
    fflush(stdout);
    fflush(stderr);
    // The child is made by posix_spawn, which copies none of the caller's
    // page tables, with what exec_init_script sets up: its directory, a
    // session of its own, no descriptor from 3 up, stdin from /dev/null and
    // both output streams appended to the log (/dev/null when that cannot
    // be opened). Its streams are opened here as it would open them; a log
    // path that is not absolute names a file in the script's directory, so
    // that child is forked. Where the spawn fails, a forked child tells
    // which step failed, as it always did.
    const bool spawnable = log[0] == '/';
    const std::string directory = script_directory(script);
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = spawnable ? open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
    char *const arguments[] = {const_cast<char *>(script), const_cast<char *>(action), nullptr};
    halvo::process::SpawnRequest request;
    request.program = script;
    request.arguments = arguments;
    request.searchPath = strchr(script, '/') == nullptr;
    request.streams[0] = input >= 0 ? input : halvo::process::SpawnRequest::kInherit;
    request.streams[1] = output >= 0 ? output : halvo::process::SpawnRequest::kDevNull;
    request.stderrToStdout = true;
    request.closeFrom3 = true;
    request.workingDirectory = directory.c_str();
    request.newSession = true;
    const pid_t pid = halvo::process::spawnOrFork(spawnable ? &request : nullptr,
                                                  [&] { exec_init_script(script, action, log.c_str()); });
    const int start_errno = errno;
    if (input >= 0)
        close(input);
    if (output >= 0)
        close(output);
    errno = start_errno;
    if (pid < 0) {
        emit_error_message(0, 0, "fork: %s for %s: %s\n", text, script, strerror(errno));
        return -1;
    }
    note_running_script(pid);

    int wait_status = 0;
    const pid_t waited = waitpid(pid, &wait_status, WUNTRACED);
    const int wait_errno = errno;
    if (waited == pid && !WIFSTOPPED(wait_status))
        clear_running_script();
    if (waited != pid) {
        emit_error_message(0, 0, "Error occured during %s service %s: %s\n", text, script,
                           strerror(wait_errno));
        return -1;
    }
    errno = 0;
    if (WIFEXITED(wait_status)) {
        if (WEXITSTATUS(wait_status) == 0)
            return 0;
        if (strcmp(action, "status") != 0)
            emit_error_message(0, 0, "Service %s failed to %s\n", script, text);
        return -1;
    }
    if (WIFSIGNALED(wait_status))
        emit_error_message(0, 0, "Unable to %s service %s: daemon killed by signal %i\n", text,
                           script, WTERMSIG(wait_status));
    else
        emit_error_message(0, 0, "Unable to %s service %s: daemon stopped by signal %i\n", text,
                           script, WSTOPSIG(wait_status));
    return -1;
}
