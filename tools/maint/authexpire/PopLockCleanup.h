#ifndef HALVO_TOOLS_MAINT_AUTHEXPIRE_POPLOCKCLEANUP_H
#define HALVO_TOOLS_MAINT_AUTHEXPIRE_POPLOCKCLEANUP_H

// authexpire: drops the expired records of the POP-before-SMTP lock map
// hash:/var/spool/postfix/halvo-pop/poplock, so that a client address stops
// counting as a trusted network once its lock's deadline has passed.
//
// cleanupPopLockDb is the filtered rewrite of the table (postfix/FilterTable.h)
// through PopLockLineFilter: under the table's lock, held from before the
// dump until the text file is gone, "postmap -s" dumps the records, the kept
// ones are written to a text file beside the table, "postmap" builds a new
// database from it and that is renamed over the old one with the old one's
// owner, group and mode (postfix:popuser 0460). The table changes only with
// that rename. Failures: PostfixConfigurationError with postmap's
// standard error (or "unknown error") for a failed dump or rebuild, and
// those of the lock, the text file and of starting postmap. A malformed
// record is reported on std::clog and dropped (TimestampFilter.h), never a
// failure. Records that the outside writer adds between the dump and the
// rebuild without taking the table's lock are lost.
//
// runPopLockCleanup is the program's body: syslog opened with the ident
// "poplock DB cleanup", facility LOG_AUTH and LOG_PID, "started" at
// LOG_DEBUG, the clock read once, the cleanup, "completed" at LOG_DEBUG;
// returns 0 or raises what the cleanup raises. runAuthexpire is main's
// catch-all around it: a failure is logged at LOG_CRIT ("fatal error: %s"
// with the exception's text, or "fatal error") and gives status 1.

#include <string>

#include "tools/maint/authexpire/TimestampFilter.h"

namespace halvo {
namespace mail {
namespace poplock {

// The time of a run in seconds since the epoch. The program reads the
// system clock; tests pass a fixed time to judge deadlines next to it.
typedef long long (*PopLockClock)();
long long systemClock();

void cleanupPopLockDb(const std::string &map, const TimestampFilter &filter);

int runPopLockCleanup(PopLockClock clock = systemClock);

// The exit status of the program.
int runAuthexpire(PopLockClock clock = systemClock);

}  // namespace poplock
}  // namespace mail
}  // namespace halvo

#endif
