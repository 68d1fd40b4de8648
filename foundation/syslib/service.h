#ifndef HALVO_FOUNDATION_SYSLIB_SERVICE_H
#define HALVO_FOUNDATION_SYSLIB_SERVICE_H

// Starting, stopping, restarting, reloading and querying services through
// their System V init scripts under /etc/init.d: Postfix, kx-remote, the web
// server (its script name is HTTPD_SERVICE of the panel configuration) and
// Tomcat (tomcat5). A script runs in a session of its own, in its own
// directory, with stdin on /dev/null and stdout and stderr appended to
// "<PRODUCT_ROOT_D>/tmp/rc_actions.log" (created with mode 0644), and no
// other descriptor of ours. When the panel configuration has the key
// NO_RESTART_DAEMON (any value), every service_action succeeds at once and
// runs nothing.
//
// Results: 0 on success, -1 (or the failing step's non-zero value) after a
// report through the error routine with status 0. Two faults end the process
// with status 1 instead, as they mean a broken installation: a script path
// that cannot be examined and one that is not a regular file. The waits
// (for the Postfix master, the web server, freed ports, Tomcat's end) last
// up to fixed limits and check often at first, less often later
// (condition_wait.h): every wait ends within milliseconds of its condition
// holding.
//
// Service actions are taken in turn by every program: an action (a Postfix
// restart with its wait for the master included) holds the exclusive lock
// of SERVICE_ACTIONS_LOCK from its start to its end, and one asked for
// meanwhile waits for it. An action within another of the same process (the
// web server's restart within a stop of Tomcat) runs under the hold it is
// part of. The lock file also names the init script that runs under it;
// when its starter was killed, the script goes on in its own session, and
// the next action waits until it has ended. A lock that cannot be taken
// fails the action (-1, after the report of locked_file.h).

#include "foundation/syslib/service_script.h"
#include "foundation/syslib/web_service.h"

#ifdef __cplusplus
extern "C" {
#endif

#define POSTFIX_MASTER_PID_FILE "/var/spool/postfix/pid/master.pid"

// Runs action ("start", "stop", "restart", "reload", "status", "graceful")
// of the service. The name is compared without regard to case: "tomcat5"
// goes to tomcat_action, the web server's name to httpd_action, any other to
// run_service_script. An empty name: "Unknown service\n", -1.
int service_action(const char *service, const char *action);

// Prints "is stopped" when stopped is non-zero, else "is running", and a
// newline on stdout; 0.
int print_service_state(int stopped);

// 0 when the Postfix master runs (the pid in master.pid has a child named
// "qmgr"), 1 otherwise: checked at once and, while it does not run, again
// until retries seconds have passed (the last check at that limit).
int waitPostfixMaster(int retries);

// "postfix" "reload".
int reloadPostfix(void);
// "postfix" "restart", then the master is awaited for up to 5 seconds.
int restartPostfix(void);
// "postfix" "stop", unless no master runs (0 then).
int stopPostfix(void);
// "postfix" "start" and a wait of up to 5 seconds for the master, unless it
// runs already (0 then).
int startPostfix(void);

// "kx-remote" with "restart", "status", "stop" and "start".
int restartKxRemote(void);
int statusKxRemote(void);
int stopKxRemote(void);
int startKxRemote(void);

#ifdef __cplusplus
}
#endif

#endif
