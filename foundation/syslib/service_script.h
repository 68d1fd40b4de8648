#ifndef HALVO_FOUNDATION_SYSLIB_SERVICE_SCRIPT_H
#define HALVO_FOUNDATION_SYSLIB_SERVICE_SCRIPT_H

// The init scripts' runner of the service actions (service.h) and the hold
// those actions take their turns under.

#ifdef __cplusplus
extern "C" {
#endif

#define RC_ACTIONS_LOG_FORMAT "%s/tmp/rc_actions.log"
#define SERVICE_ACTIONS_LOCK "/var/lock/files/service-actions"

// Runs the first existing of "/etc/init.d/<name>", "/etc/init.d/<name>.sh"
// and "/etc/init.d<name>" with run_init_script; none: "Unable to find
// start/stop script for '%s'\n", -1.
int run_service_script(const char *service, const char *action);

// Runs script with action as its only argument and waits for it: 0 when it
// exits with 0; -1 otherwise, reported ("Service %s failed to %s\n"), except
// that a failed "status" is silent. In messages "graceful" reads "gracefully
// restart".
int run_init_script(const char *script, const char *action);

#ifdef __cplusplus
}

struct locked_file;

// The hold of the service actions (service.h): the lock of
// SERVICE_ACTIONS_LOCK, taken by the outermost action of the process.
class ServiceActionHold {
public:
    ServiceActionHold();
    ~ServiceActionHold();
    ServiceActionHold(const ServiceActionHold &) = delete;
    ServiceActionHold &operator=(const ServiceActionHold &) = delete;

    bool held = false;

    // The lock file's descriptor while the process holds it, else -1.
    static int descriptor();

private:
    static int depth;
    static locked_file *record;
};
#endif

#endif
