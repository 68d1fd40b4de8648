#ifndef HALVO_MAIL_POPLOCKCRON_H
#define HALVO_MAIL_POPLOCKCRON_H

// The line of root's crontab that runs the POP-lock cleaner authexpire, and
// the crontab editing behind it. A crontab is read with "crontab -l -u USER"
// and replaced whole with "crontab -u USER -" (the crontab(1) of the cron
// package, run without a shell); an entry line is an active line (its first
// character other than blank, tab and newline is not "#") that contains the
// command text. Commented lines and every other line are kept as they are.
//
// Results: 0 on success, -1 after a message at LOG_ERR through halvo_log.
// Nothing is thrown. The crontab is replaced only after it was read whole:
// a user without a crontab ("no crontab for USER" from crontab -l) reads as
// an empty one, but any other failure of the read leaves the crontab alone,
// so that it is never replaced by our line alone because it could not be
// read. Nothing locks the crontab against another writer between the read
// and the replacement.

#include <string>

namespace halvo {
namespace mail {

// The command of the cron line.
inline constexpr char kPopLockCleanupCommand[] = "/usr/lib/halvo-9.0/authexpire";

// The cron line for an interval of minutes (1 or more; a larger value than
// 60 counts as 60) whose first run is at minute start (0 to interval - 1):
// the minute list start, start + interval, ... while below 60, joined by ",",
// then four fields "*" and the command, the six fields separated by tabs.
// No newline.
std::string PopLockCleanupCronLine(int interval, int start);

// Replaces the entry lines of command in user's crontab: the first by line
// (when line is not null) and every other one by nothing; a crontab without
// an entry line gets line appended. Lines are written with a newline each,
// one that was read without it included.
int setCronEntry(const std::string& user, const std::string& command, const std::string* line);

// Runs authexpire every interval minutes from a random start minute below the
// interval (root's crontab); an interval of 0 or less removes the line.
int setPopLockCleanupCron(int interval);

}  // namespace mail
}  // namespace halvo

#endif
