/*
 * Two set-up routines and one writer for the POP lock map, working on the fixed paths of
 * PopLockMapPath and sharing no state in memory. The owner routine opens the database and changes
 * it through the descriptor, so the database must exist by then, while the link routine does not
 * look at it. The writer builds a PopLockRecord, checks its text form and hands it to postmap. Its
 * exceptions end as a log line and -1, except FatalExit, which goes on to the caller.
 */
#include "tools/common/poplock/poplock.h"

#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "foundation/errors/FatalExit.h"
#include "foundation/errors/PostfixErrors.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/owned_fd.h"
#include "postfix/Postmap.h"
#include "postfix/TableText.h"
#include "tools/common/poplock/PopLockRecord.h"

namespace {

using halvo::mail::poplock::PopLockMapPath;
using halvo::mail::poplock::PopLockRecord;

const size_t kPathBuffer = 4096;

}  // namespace

extern "C" int set_poplock_owner(void)
{
    errno = 0;
    // Kept as long so that a negative result can mean "not found". It must be tested before the
    // casts below, since fchown takes an id of -1 as "leave unchanged".
    const long uid = find_user_uid_or_none("postfix");
    const long gid = group_gid_or_none("popuser");
    if (uid < 0 || gid < 0)
        return 0;
    // The descriptor pins the file, so a link put at its name is neither
    // followed nor changed. The directory is one that postfix and popuser
    // can write: a FIFO put at the name must not hold the open, and a file
    // with a second link may be any other file of theirs, which root must
    // not hand over.
    const halvo::OwnedFd file(open(PopLockMapPath::database, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.ok())
        return 0;
    struct stat status;
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1)
        return 0;
    if (fchown(file.get(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0)
        return 0;
    // 0460 lets the owner postfix read and the group popuser read and write. The mode comes last,
    // so a failed fchown leaves it as it was.
    return fchmod(file.get(), 0460) == 0 ? 1 : 0;
}

extern "C" int link_poplock_compat(void)
{
    // basename may write into its argument, so it gets a copy instead of the constant.
    char directory[kPathBuffer];
    snprintf(directory, sizeof directory, "%s", PopLockMapPath::directory);
    char target[kPathBuffer];
    char link[kPathBuffer];
    // snprintf returns the length the whole text needs, so a result of at least the buffer size
    // means a cut path. Both texts are tested before unlink, so that such a failure leaves the old
    // entry in place.
    if (snprintf(target, sizeof target, "../%s/%s", basename(directory), PopLockMapPath::fileName) >=
            static_cast<int>(sizeof target) ||
        snprintf(link, sizeof link, "%s/%s", PopLockMapPath::mainMapDirectory, PopLockMapPath::fileName) >=
            static_cast<int>(sizeof link))
        return 0;
    // symlink fails on an existing name. The result of unlink is not needed: a missing name is
    // fine, and if the old entry stays, symlink reports it.
    unlink(link);
    return symlink(target, link) == 0 ? 1 : 0;
}

extern "C" int poplockdb_write(const char *ip, int deadline, const char *mailname)
{
    const PopLockRecord record{ip != nullptr ? ip : "", deadline, mailname != nullptr ? mailname : ""};
    try {
        const std::string value = record.value();
        // The inner try keeps a refused record apart from a failed postmap run: it logs the
        // deadline too and returns before postmap starts.
        try {
            halvo::mail::postfix::checkRecordForm(PopLockMapPath::spec, record.ip, value);
        } catch (const std::exception &error) {
            halvo_log(LOG_ERR, "poplockdb_write(ip='%s', deadline=%lld, mailname='%s'): unable to write POPLOCK DB record: %s",
                      record.ip.c_str(), record.deadline, record.mailname.c_str(), error.what());
            return -1;
        }
        halvo::mail::postfix::postmapAddRecord(PopLockMapPath::spec, record.ip, value);
        return 0;
    } catch (const halvo::mail::postfix::PostfixConfigurationError &error) {
        halvo_log(LOG_ERR, "poplockdb_write(ip='%s', mailname='%s'): unable to complete POPLOCK DB transaction: %s",
                  record.ip.c_str(), record.mailname.c_str(), error.what());
    } catch (const std::exception &error) {
        halvo_log(LOG_ERR, "poplockdb_write(): unable to start POPLOCK DB update process: %s", error.what());
    } catch (const halvo::FatalExit &) {
        // Needs its own clause ahead of the catch-all, which would turn it into a log line and -1.
        throw;
    } catch (...) {
        halvo_log(LOG_ERR, "poplockdb_write(): unable to start POPLOCK DB update process: %s", "unknown error");
    }
    return -1;
}
