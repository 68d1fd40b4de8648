#include "postfix/Postmap.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/FileLock.h"
#include "foundation/process/Pipe.h"
#include "foundation/syslib/child_streams.h"
#include "foundation/syslib/owned_fd.h"
#include "postfix/LockWaitBound.h"
#include "postfix/PostfixOutput.h"
#include "postfix/PostmapRun.h"
#include "postfix/TableTextLock.h"

namespace halvo {
namespace mail {
namespace postfix {

using process::CommandSpec;
using process::Pipe;

namespace detail {

const char kPostmapPath[] = "/usr/sbin/postmap";

int32_t launchCollectingErrors(Pipe& pipe, std::string& errors)
{
    pipe.stderrMode = process::STREAM_PIPE;
    pipe.stderrReader = process::makeStringCollector(errors);
    // The tool holds our locks too while it runs: killed during its write,
    // we would otherwise let the next writer in while it still writes.
    pipe.inheritedDescriptors = heldLockDescriptors();
    return pipe.launch();
}

int32_t launchBoundedCollectingErrors(const std::string& tableSpec, Pipe& pipe, std::string& errors)
{
    LockWaitBound bound(tableSpec);
    const int32_t status = launchCollectingErrors(pipe, errors);
    bound.check();
    return status;
}

bool runFailed(int32_t waitStatus)
{
    return (waitStatus & 0x7f) != 0 || ((waitStatus >> 8) & 0xff) != 0;
}

void requireSuccess(int32_t waitStatus, const std::string& errors)
{
    if (runFailed(waitStatus))
        throw PostfixConfigurationError(errors.empty() ? "unknown error" : errors);
}

namespace {

// A missing key makes postmap exit 1 without a diagnostic, so a non-zero exit
// fails a removal only with a serious diagnostic.
void requireRemoval(int32_t waitStatus, const std::string& errors)
{
    if ((waitStatus & 0x7f) != 0)
        throw PostfixDatabaseError(errors);
    if (((waitStatus >> 8) & 0xff) != 0 && !postfixOutputIsClean(errors, false))
        throw PostfixDatabaseError(errors);
}

// The whole batch of lines in an anonymous file, before postmap is started
// on it: postmap takes the end of a pipe for the end of its input, so a
// writer killed half-way through a pipe would have it commit half a batch.
OwnedFd finishedBatch(const process::ChunkWriter& writer)
{
    OwnedFd batch(anonymous_file());
    if (!batch.ok())
        throw SystemError("unable to make the input file of postmap", errno);
    std::vector<char> buffer;
    for (bool more = true; more;) {
        buffer.clear();
        more = writer(buffer);
        if (anonymous_file_append(batch.get(), buffer.data(), buffer.size()) != 0)
            throw SystemError("unable to write the input file of postmap", errno);
    }
    if (anonymous_file_rewind(batch.get()) != 0)
        throw SystemError("unable to write the input file of postmap", errno);
    return batch;
}

// What postmap wrote into its message file.
std::string messagesOf(int file)
{
    std::string messages;
    char block[4096];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(file, block, sizeof block, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw SystemError("unable to read the messages of postmap", errno);
        if (got == 0)
            return messages;
        messages.append(block, static_cast<std::size_t>(got));
        at += got;
    }
}

// The database file that Postfix's daemons watch, of the map types whose
// database postmap changes in place; empty for other types.
std::string databasePath(const std::string& tableSpec)
{
    if (tableSpec.compare(0, 5, "hash:") != 0 && tableSpec.compare(0, 6, "btree:") != 0)
        return std::string();
    return tableTextPath(tableSpec) + ".db";
}

// Postfix's daemons take a table for changed when its database's
// modification time, in whole seconds, differs from the one it had when
// they opened it (or when the file is gone after a rename). postmap's change
// in place sets the time to the current second, which is the second of the
// change before it when both fall in one second: a daemon that opened the
// table between them would keep the older records for good. So once a
// change in place is made, a modification time that is not later than the
// one the database had before is set one second past that: the times of a
// table's changes always grow, and each change is one that every daemon
// sees. In a burst of changes the time may run a few seconds ahead of the
// clock until the clock catches up.
class ChangeSecond {
public:
    explicit ChangeSecond(const std::string& tableSpec) : path_(databasePath(tableSpec))
    {
        known_ = !path_.empty() && ::lstat(path_.c_str(), &before_) == 0 && S_ISREG(before_.st_mode);
    }

    // Moves the database's time on when the change left it at or before the
    // old one. Only the file that was there before is touched, through a
    // descriptor opened without following a link, and only while it has one
    // link: the POP-lock map lives in a directory that postfix can write. A
    // database renamed over meanwhile is seen by its lost link already.
    void advance() const
    {
        if (!known_)
            return;
        const OwnedFd database(
            ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat after;
        if (!database.ok() || ::fstat(database.get(), &after) != 0)
            return;
        if (!S_ISREG(after.st_mode) || after.st_nlink != 1 || after.st_dev != before_.st_dev ||
            after.st_ino != before_.st_ino || after.st_mtime > before_.st_mtime)
            return;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = before_.st_mtime + 1;
        times[1].tv_nsec = 0;
        if (::futimens(database.get(), times) != 0)
            throw SystemError("unable to set the modification time of " + path_, errno);
    }

private:
    const std::string path_;
    struct stat before_;
    bool known_;
};

// Runs postmap for a change in place of the table, under its lock (which
// postmap holds too, as a descriptor of its own), with input as its standard
// input (-1: none), and returns its wait status and messages. postmap runs
// in a session of its own, its input finished and its messages going into a
// file: a kill of our process group, or of us, cannot end it half-way, and
// the change it makes is then still whole; the lock lasts until it ends. Its
// wait for the database's own lock is bounded (LockWaitBound).
int32_t runInPlace(const std::string& tableSpec, const CommandSpec& command, int input, std::string& errors)
{
    const TableTextLock lock(tableSpec);
    const ChangeSecond second(tableSpec);
    const OwnedFd messages(anonymous_file());
    if (!messages.ok())
        throw SystemError("unable to make the message file of postmap", errno);
    Pipe pipe(command);
    pipe.stdinMode = input >= 0 ? input : process::STREAM_DEVNULL;
    pipe.stderrMode = messages.get();
    pipe.newSession = true;
    pipe.inheritedDescriptors = heldLockDescriptors();
    LockWaitBound bound(tableSpec);
    const int32_t status = pipe.launch();
    bound.check();
    second.advance();
    errors = messagesOf(messages.get());
    return status;
}

}  // namespace

void addFromWriter(const std::string& tableSpec, const process::ChunkWriter& writer)
{
    const OwnedFd batch = finishedBatch(writer);
    std::string errors;
    requireSuccess(runInPlace(tableSpec, CommandSpec(kPostmapPath, "-r", "-i", tableSpec), batch.get(), errors),
                   errors);
}

void deleteFromWriter(const std::string& tableSpec, const process::ChunkWriter& writer)
{
    const OwnedFd batch = finishedBatch(writer);
    std::string errors;
    requireRemoval(runInPlace(tableSpec, CommandSpec(kPostmapPath, "-d", "-", tableSpec), batch.get(), errors),
                   errors);
}

}  // namespace detail

void postmapAddRecord(const std::string& tableSpec, const std::string& key, const std::string& value)
{
    const std::pair<std::string, std::string> record[] = {std::make_pair(key, value)};
    postmapAddIncremental(tableSpec, record, record + 1);
}

void postmapDeleteKey(const std::string& tableSpec, const std::string& key)
{
    checkKeyForm(tableSpec, key);
    std::string errors;
    detail::requireRemoval(
        detail::runInPlace(tableSpec, CommandSpec(detail::kPostmapPath, "-d", key, tableSpec), -1, errors), errors);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
