#include "postfix/Postmap.h"

#include <utility>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/files/FileLock.h"
#include "foundation/process/Pipe.h"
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

bool runFailed(int32_t waitStatus)
{
    return (waitStatus & 0x7f) != 0 || ((waitStatus >> 8) & 0xff) != 0;
}

void requireSuccess(int32_t waitStatus, const std::string& errors)
{
    if (runFailed(waitStatus))
        throw PostfixConfigurationError(errors.empty() ? "unknown error" : errors);
}

void runRequiringSuccess(Pipe& pipe)
{
    std::string errors;
    requireSuccess(launchCollectingErrors(pipe, errors), errors);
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

int32_t launchFed(Pipe& pipe, const process::ChunkWriter& writer, std::string& errors)
{
    pipe.stdinMode = process::STREAM_PIPE;
    pipe.stdinWriter = writer;
    return launchCollectingErrors(pipe, errors);
}

}  // namespace

void addFromWriter(const std::string& tableSpec, const process::ChunkWriter& writer)
{
    const TableTextLock lock(tableSpec);
    Pipe pipe(CommandSpec(kPostmapPath, "-r", "-i", tableSpec));
    std::string errors;
    requireSuccess(launchFed(pipe, writer, errors), errors);
}

void deleteFromWriter(const std::string& tableSpec, const process::ChunkWriter& writer)
{
    const TableTextLock lock(tableSpec);
    Pipe pipe(CommandSpec(kPostmapPath, "-d", "-", tableSpec));
    std::string errors;
    requireRemoval(launchFed(pipe, writer, errors), errors);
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
    const TableTextLock lock(tableSpec);
    Pipe pipe(CommandSpec(detail::kPostmapPath, "-d", key, tableSpec));
    pipe.stdinMode = process::STREAM_DEVNULL;
    std::string errors;
    detail::requireRemoval(detail::launchCollectingErrors(pipe, errors), errors);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
