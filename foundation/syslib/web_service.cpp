// The web server's and Tomcat's flows of the service runner: their stop
// waits for the ports and the processes to go and kills what is left, their
// start clears what a crashed server leaves behind.

#include "foundation/syslib/web_service.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/syslib/condition_wait.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/proc_scan.h"
#include "foundation/syslib/service_script.h"

namespace {

constexpr const char *kTomcatProcess = "org.apache.catalina.startup.Bootstrap";
constexpr const char *kIncludeDirectories[] = {"/etc/httpd/conf/halvo.conf.d/vhosts",
                                               "/etc/httpd/conf/halvo.conf.d/wildcards"};
// The limits of the waits, in milliseconds: those of checks half a second
// apart, 120 for the start, 10 for the stop and 50 more after the kill, 60
// for Tomcat's end and 20 more after its kill. Each check runs a script or
// /bin/ps, so the checks begin 10 ms apart and grow to half a second.
constexpr long kStartLimit = 119 * 500;
constexpr long kStopLimit = 9 * 500;
constexpr long kStopLimitAfterKill = 50 * 500;
constexpr long kTomcatStopLimit = 59 * 500;
constexpr long kTomcatLimitAfterKill = 19 * 500;
constexpr long kFirstPause = 10;
constexpr long kLongestPause = 500;

const char *httpd_service()
{
    return conf_value(CONF_HTTPD_SERVICE);
}

// Removes the symbolic links of directory whose target does not exist. The
// links are judged and removed relative to the directory's descriptor, so
// the working directory stays as it is.
void remove_dangling_links(const char *directory)
{
    const int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    DIR *listing = fdopendir(descriptor);
    if (listing == nullptr) {
        close(descriptor);
        return;
    }
    while (dirent *entry = readdir(listing)) {
        struct stat link_status;
        struct stat target_status;
        if (fstatat(descriptor, entry->d_name, &link_status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(link_status.st_mode))
            continue;
        if (fstatat(descriptor, entry->d_name, &target_status, 0) != 0 &&
            (errno == ENOENT || errno == ENOTDIR))
            unlinkat(descriptor, entry->d_name, 0);
    }
    closedir(listing);
}

// Checks the ports until they are free (true) or limit has passed.
bool wait_for_ports(long limit, int port1, int port2)
{
    return wait_for_condition([=] { return tcp_ports_free(port1, port2); }, limit, kFirstPause, kLongestPause);
}

// Kills the processes whose command holds pattern and logs how many.
void kill_matching(const char *pattern)
{
    const int count = send_signal_field("command", pattern, 9);
    halvo_log(LOG_INFO, "%d %s processes are killed", count, pattern);
}

// Waits until no process holds kTomcatProcess in its command: 0 when none is
// left, -1 when the check failed, 1 when some are still there after limit.
int wait_for_tomcat_end(long limit)
{
    int count = 1;
    wait_for_condition(
        [&] {
            count = send_signal_field("command", kTomcatProcess, 0);
            return count <= 0;
        },
        limit, kFirstPause, kLongestPause);
    return count < 0 ? -1 : count == 0 ? 0 : 1;
}

}  // namespace

int httpd_action(const char *action)
{
    if (strcasecmp(action, "stop") == 0)
        return stop_httpd(0, 0, 0);
    if (strcasecmp(action, "start") == 0)
        return start_httpd();
    if (strcasecmp(action, "restart") == 0)
        return restart_httpd(0, 0, 0);
    if (strcasecmp(action, "status") == 0)
        return httpd_status();
    return run_service_script(httpd_service(), action);
}

int httpd_status(void)
{
    return run_service_script(httpd_service(), "status");
}

int start_httpd(void)
{
    cleanup_httpd_ipc();
    for (const char *directory : kIncludeDirectories)
        remove_dangling_links(directory);
    if (run_service_script(httpd_service(), "start") != 0)
        return -1;
    return wait_for_condition([] { return httpd_status() == 0; }, kStartLimit, kFirstPause, kLongestPause) ? 0 : -1;
}

int stop_httpd(int unused, int port1, int port2)
{
    (void)unused;
    run_service_script(httpd_service(), "stop");
    if (wait_for_ports(kStopLimit, port1, port2))
        return 0;
    halvo_log(LOG_INFO, "httpd stop failed");
    if (const char *binary = conf_lookup("HTTPD_BIN")) {
        kill_matching(binary);
        struct stat status;
        if (lstat(binary, &status) == 0 && S_ISLNK(status.st_mode)) {
            std::unique_ptr<char, decltype(&free)> target(realpath(binary, nullptr), free);
            if (target)
                kill_matching(target.get());
        }
    }
    const bool free_now = wait_for_ports(kStopLimitAfterKill, port1, port2);
    cleanup_httpd_ipc();
    return free_now ? 0 : -1;
}

int restart_httpd(int graceful, int port1, int port2)
{
    if (graceful)
        return run_service_script(httpd_service(), "graceful");
    stop_httpd(0, port1, port2);
    return start_httpd();
}

void cleanup_httpd_ipc(void)
{
    if (httpd_status() == 0)
        return;
    char script[4096];
    snprintf(script, sizeof script, "%s/bin/ipcsweep.sh", conf_value(CONF_PRODUCT_ROOT_D));
    // The shell runs the script named by its first operand, so the path is
    // never read as shell text.
    const char *argv[] = {"sh", "-c", "\"$0\"", script, nullptr};
    const int status = spawn_and_wait("/bin/sh", const_cast<char *const *>(argv));
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        halvo_log(LOG_WARNING, "Failed to cleanup apache IPC objects (rc = %d).",
                  WEXITSTATUS(status));
    else if (!WIFEXITED(status))
        halvo_log(LOG_WARNING, "Failed to cleanup apache IPC objects (rc = %d).", status);
}

int tcp_port_free(int port)
{
    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        printf("socket(): %s\n", strerror(errno));
        fflush(stdout);
        return 1;
    }
    const int on = 1;
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool taken =
        bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 &&
        errno == EADDRINUSE;
    close(descriptor);
    return taken ? 0 : 1;
}

int tcp_ports_free(int port1, int port2)
{
    return (port1 == 0 || tcp_port_free(port1)) && (port2 == 0 || tcp_port_free(port2));
}

int tomcat_action(const char *action)
{
    if (strcmp(action, "stop") == 0) {
        const int result = stop_tomcat();
        if (result != 0)
            return result;
        restart_httpd(0, 0, 0);
        return 0;
    }
    return run_service_script(TOMCAT_SERVICE, action);
}

int start_tomcat(void)
{
    return run_service_script(TOMCAT_SERVICE, "start");
}

int stop_tomcat(void)
{
    const int result = run_service_script(TOMCAT_SERVICE, "stop");
    if (result == 0)
        return 0;
    const int waited = wait_for_tomcat_end(kTomcatStopLimit);
    if (waited == 0)
        return 0;
    if (waited < 0)
        return result;
    kill_matching(kTomcatProcess);
    return wait_for_tomcat_end(kTomcatLimitAfterKill) == 0 ? 0 : result;
}
