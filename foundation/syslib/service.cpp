/*
 * Turns a request to act on a service into the runner that fits it, and adds to Postfix the
 * knowledge of whether its master is up. The Postfix calls take the hold before they look at the
 * master or run anything, and service_action nests its own hold inside theirs. The kx-remote calls
 * are a single service_action each and check no state themselves.
 */
#include "foundation/syslib/service.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "foundation/syslib/condition_wait.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/proc_scan.h"

namespace {

constexpr const char *kPostfixService = "postfix";
constexpr const char *kKxRemoteService = "kx-remote";
constexpr int kPostfixStartRetries = 5;
// The master's qmgr comes some milliseconds after the init script is done:
// the checks for it begin a millisecond apart and are never more than this
// far apart, each a scan of /proc.
constexpr long kMasterFirstPause = 1;
constexpr long kMasterLongestPause = 20;

struct MasterSearch {
    pid_t master;
    bool found;
};

int find_qmgr_callback(const proc_record *record, void *data)
{
    // The strcmp needs a name in the record, so the scan must ask for PROC_SCAN_NAME. Returning 1
    // goes on to the next process, 0 ends the scan at the first match.
    auto *search = static_cast<MasterSearch *>(data);
    if (record->ppid != search->master || strcmp(record->name, "qmgr") != 0)
        return 1;
    search->found = true;
    return 0;
}

bool postfix_master_runs()
{
    MasterSearch search = {read_pid_file(POSTFIX_MASTER_PID_FILE), false};
    // A missing or unusable pid file gives -1 and counts as not running, without a scan. A failed
    // scan ends the same way, as found stays false.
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
    // Taken before the service is chosen, so that every branch below runs under it.
    const ServiceActionHold hold;
    if (!hold.held)
        return -1;
    if (strcasecmp(service, TOMCAT_SERVICE) == 0)
        return tomcat_action(action);
    if (strcasecmp(service, conf_value(CONF_HTTPD_SERVICE)) == 0)
        return httpd_action(action);
    return run_service_script(service, action);
}

int print_service_state(int stopped)
{
    fputs(stopped != 0 ? "is stopped\n" : "is running\n", stdout);
    fflush(stdout);
    return 0;
}

int waitPostfixMaster(int retries)
{
    // 5 retries become a limit of 5000 milliseconds; 0 or less leaves one immediate check.
    const long limit = retries > 0 ? retries * 1000L : 0;
    return wait_for_condition(postfix_master_runs, limit, kMasterFirstPause, kMasterLongestPause) ? 0 : 1;
}

int reloadPostfix(void)
{
    return service_action(kPostfixService, "reload");
}

int restartPostfix(void)
{
    // Held here as well as in service_action, so that the lock is not released between the
    // script's end and the wait for the master.
    const ServiceActionHold hold;
    if (!hold.held)
        return -1;
    const int result = service_action(kPostfixService, "restart");
    if (result != 0)
        return result;
    return waitPostfixMaster(kPostfixStartRetries);
}

int stopPostfix(void)
{
    const ServiceActionHold hold;
    if (!hold.held)
        return -1;
    // The check and the stop share one hold, so no other program's service action can come between
    // them.
    if (waitPostfixMaster(0) != 0)
        return 0;
    return service_action(kPostfixService, "stop");
}

int startPostfix(void)
{
    const ServiceActionHold hold;
    if (!hold.held)
        return -1;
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
