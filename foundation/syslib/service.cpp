#include "foundation/syslib/service.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "foundation/process/Spawn.h"
#include "foundation/syslib/child_streams.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/proc_scan.h"

namespace {

constexpr const char *kPostfixService = "postfix";
constexpr const char *kKxRemoteService = "kx-remote";
constexpr int kPostfixStartRetries = 5;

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
        emit_error_message(1, 0, "Unable to change directory to %s: %s\n", directory.c_str(),
                           strerror(errno));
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

struct MasterSearch {
    pid_t master;
    bool found;
};

int find_qmgr_callback(const proc_record *record, void *data)
{
    auto *search = static_cast<MasterSearch *>(data);
    if (record->ppid != search->master || strcmp(record->name, "qmgr") != 0)
        return 1;
    search->found = true;
    return 0;
}

bool postfix_master_runs()
{
    MasterSearch search = {read_pid_file(POSTFIX_MASTER_PID_FILE), false};
    if (search.master <= 0)
        return false;
    proc_scan(PROC_SCAN_NAME | PROC_SCAN_PARENT, find_qmgr_callback, &search);
    return search.found;
}

}  // namespace

int service_action(const char *service, const char *action)
{
    if (conf_lookup("NO_RESTART_DAEMON") != nullptr)
        return 0;
    if (service == nullptr || service[0] == '\0') {
        errno = 0;
        emit_error_message(0, 0, "Unknown service\n");
        return -1;
    }
    if (strcasecmp(service, TOMCAT_SERVICE) == 0)
        return tomcat_action(action);
    if (strcasecmp(service, conf_value(CONF_HTTPD_SERVICE)) == 0)
        return httpd_action(action);
    return run_service_script(service, action);
}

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
            emit_error_message(1, 0, "No such file '%s': %s", script, reason);
        emit_error_message(1, 0, "Error during access to '%s': %s", script, reason);
    }
    if (!S_ISREG(status.st_mode))
        emit_error_message(1, 0, "Not a regular file: '%s'", script);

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

    int wait_status = 0;
    if (waitpid(pid, &wait_status, WUNTRACED) != pid) {
        emit_error_message(0, 0, "Error occured during %s service %s: %s\n", text, script,
                           strerror(errno));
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

int print_service_state(int stopped)
{
    fputs(stopped != 0 ? "is stopped\n" : "is running\n", stdout);
    fflush(stdout);
    return 0;
}

int waitPostfixMaster(int retries)
{
    for (int check = 0;; ++check) {
        if (postfix_master_runs())
            return 0;
        if (check >= retries)
            return 1;
        sleep(1);
    }
}

int reloadPostfix(void)
{
    return service_action(kPostfixService, "reload");
}

int restartPostfix(void)
{
    const int result = service_action(kPostfixService, "restart");
    if (result != 0)
        return result;
    return waitPostfixMaster(kPostfixStartRetries);
}

int stopPostfix(void)
{
    if (waitPostfixMaster(0) != 0)
        return 0;
    return service_action(kPostfixService, "stop");
}

int startPostfix(void)
{
    if (waitPostfixMaster(0) == 0)
        return 0;
    const int result = service_action(kPostfixService, "start");
    if (result != 0)
        return result;
    return waitPostfixMaster(kPostfixStartRetries);
}

int restartKxRemote(void)
{
    return service_action(kKxRemoteService, "restart");
}

int statusKxRemote(void)
{
    return service_action(kKxRemoteService, "status");
}

int stopKxRemote(void)
{
    return service_action(kKxRemoteService, "stop");
}

int startKxRemote(void)
{
    return service_action(kKxRemoteService, "start");
}
