#include "tools/maint/authexpire/PopLockCleanup.h"

#include <syslog.h>

#include <ctime>
#include <exception>

#include "foundation/errors/FatalExit.h"
#include "foundation/syslib/error_log.h"
#include "postfix/FilterTable.h"
#include "tools/common/poplock/PopLockRecord.h"

namespace halvo {
namespace mail {
namespace poplock {

namespace {

// openlog keeps the pointer: a literal outlives every syslog call.
const char *const kIdent = "poplock DB cleanup";
const int kConsoleThreshold = 4;

}  // namespace

long long systemClock()
{
    return static_cast<long long>(std::time(nullptr));
}

void cleanupPopLockDb(const std::string &map, const TimestampFilter &filter)
{
    postfix::filterTable(map, PopLockLineFilter(postfix::database::PassThroughElementFilterRef(), filter));
}

int runPopLockCleanup(PopLockClock clock)
{
    halvo_log_init(nullptr, kConsoleThreshold, LOG_AUTH, LOG_PID, kIdent);
    // The program's own lines go to syslog directly, with the facility just
    // opened, whatever the log hooks point at.
    syslog(LOG_DEBUG, "started");
    const TimestampFilter filter(clock());
    cleanupPopLockDb(PopLockMapPath::spec, filter);
    syslog(LOG_DEBUG, "completed");
    return 0;
}

int runAuthexpire(PopLockClock clock)
{
    try {
        return runPopLockCleanup(clock);
    } catch (const halvo::FatalExit &fatal) {
        // Reported where it arose.
        return fatal.status();
    } catch (const std::exception &error) {
        syslog(LOG_CRIT, "fatal error: %s", error.what());
    } catch (...) {
        syslog(LOG_CRIT, "fatal error");
    }
    return 1;
}

}  // namespace poplock
}  // namespace mail
}  // namespace halvo
