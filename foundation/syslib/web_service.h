#ifndef HALVO_FOUNDATION_SYSLIB_WEB_SERVICE_H
#define HALVO_FOUNDATION_SYSLIB_WEB_SERVICE_H

// The web server's and Tomcat's flows of the service actions (service.h).

#ifdef __cplusplus
extern "C" {
#endif

#define TOMCAT_SERVICE "tomcat5"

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
