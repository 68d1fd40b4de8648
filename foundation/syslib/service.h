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

#ifdef __cplusplus
extern "C" {
#endif

#define RC_ACTIONS_LOG_FORMAT "%s/tmp/rc_actions.log"
#define POSTFIX_MASTER_PID_FILE "/var/spool/postfix/pid/master.pid"
#define TOMCAT_SERVICE "tomcat5"
#define SERVICE_ACTIONS_LOCK "/var/lock/files/service-actions"

// Runs action ("start", "stop", "restart", "reload", "status", "graceful")
// of the service. The name is compared without regard to case: "tomcat5"
// goes to tomcat_action, the web server's name to httpd_action, any other to
// run_service_script. An empty name: "Unknown service\n", -1.
int service_action(const char *service, const char *action);

// Runs the first existing of "/etc/init.d/<name>", "/etc/init.d/<name>.sh"
// and "/etc/init.d<name>" with run_init_script; none: "Unable to find
// start/stop script for '%s'\n", -1.
int run_service_script(const char *service, const char *action);

// Runs script with action as its only argument and waits for it: 0 when it
// exits with 0; -1 otherwise, reported ("Service %s failed to %s\n"), except
// that a failed "status" is silent. In messages "graceful" reads "gracefully
// restart".
int run_init_script(const char *script, const char *action);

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

// The web server: "stop", "start", "restart" and "status" (without regard to
// case) have their own flows; any other action goes to its init script.
int httpd_action(const char *action);
// The web server's init script with "status".
int httpd_status(void);
// IPC clean-up, removal of dangling links of the virtual-host and wildcard
// include directories, "start", and up to 120 status checks.
int start_httpd(void);
// "stop", then up to 10 checks that the ports are free (ports of 0 are not
// checked); after that the web server binary (HTTPD_BIN) is killed and the
// ports are checked up to the 60th check in all. unused is not read.
int stop_httpd(int unused, int port1, int port2);
// With graceful set, "graceful"; otherwise stop_httpd and start_httpd.
int restart_httpd(int graceful, int port1, int port2);
// Runs "<PRODUCT_ROOT_D>/bin/ipcsweep.sh" when the web server does not run;
// a failure is logged at LOG_WARNING.
void cleanup_httpd_ipc(void);

// Non-zero when a TCP socket with SO_REUSEADDR can be bound to port on all
// IPv4 addresses (only EADDRINUSE counts as taken).
int tcp_port_free(int port);
// Non-zero when each non-zero port is free.
int tcp_ports_free(int port1, int port2);

// Tomcat: "stop" stops it and then restarts the web server (0 whatever that
// gives); any other action goes to the "tomcat5" init script.
int tomcat_action(const char *action);
int start_tomcat(void);
// "stop"; when that fails, waits up to 30 seconds for Tomcat's processes to
// end, kills those left and waits up to 10 seconds more.
int stop_tomcat(void);

#ifdef __cplusplus
}
#endif

#endif
