// halvo_saslauthd: answers the saslauthd password checks of SMTP
// authentication for the Postfix master (see SaslauthdDaemon.h).

#include <syslog.h>

#include <exception>

#include "foundation/errors/FatalExit.h"
#include "foundation/syslib/error_log.h"
#include "sasl/saslauthd/SaslauthdDaemon.h"

int main(int argc, char **argv)
{
    halvo_log_init(nullptr, LOG_INFO, LOG_MAIL, LOG_PID, "halvo_saslauthd");
    // The threshold holds for syslog too: the loop's LOG_DEBUG lines, a
    // score of them per check, are not even formatted unless asked for.
    setlogmask(LOG_UPTO(LOG_INFO));
    try {
        return halvo::mail::postfix::auth::parseDaemonArgs(argc, argv);
    } catch (const halvo::FatalExit &fatal) {
        // Reported where it arose.
        return fatal.status();
    } catch (const std::exception &error) {
        halvo_log(LOG_CRIT, "server fatal error: %s", error.what());
    } catch (...) {
        halvo_log(LOG_CRIT, "server fatal error");
    }
    return 1;
}
