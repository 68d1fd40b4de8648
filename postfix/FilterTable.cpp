/*
 * Runs the dump behind a filtered rewrite and supplies the filter that undoes one. Undoing depends
 * on a common line form: noted changes and dumped records are both brought to key, one space and
 * value, so that they can be compared as plain text.
 */
#include "postfix/FilterTable.h"

#include "foundation/process/Pipe.h"
#include "postfix/PostmapRun.h"

namespace halvo {
namespace mail {
namespace postfix {

using process::CommandSpec;
using process::Pipe;

namespace detail {

void dumpTable(const std::string& tableSpec, const process::ChunkReader& reader)
{
    Pipe pipe(CommandSpec(kPostmapPath, "-s", tableSpec));
    pipe.stdinMode = process::STREAM_DEVNULL;
    pipe.stdoutMode = process::STREAM_PIPE;
    pipe.stdoutReader = reader;
    std::string errors;
    requireSuccess(launchBoundedCollectingErrors(tableSpec, pipe, errors), errors);
}

}  // namespace detail

namespace database {

std::string joinedRecordLine(const std::string& line)
{
    if (line.find_first_of(" \t") == std::string::npos)
        return line;
    std::string key, value;
    bool hasValue = false;
    detail::splitRecordLine(line, key, value, hasValue);
    return hasValue ? key + ' ' + value : key;
}

RestoreChangedLines::RestoreChangedLines(const ChangedLines& changes)
{
    // emplace keeps the first of two changes with the same "after" line, as the rebuild keeps the
    // first of two records with the same key.
    for (const auto& change : changes)
        beforeByAfter.emplace(change.second, change.first);
}

bool RestoreChangedLines::filterLine(std::string& line)
{
    // Lines that are no record are left out, as by every filter.
    std::string key, value;
    bool hasValue = false;
    if (!detail::splitRecordLine(line, key, value, hasValue) || !hasValue)
        return false;
    line = key + ' ' + value;
    const auto found = beforeByAfter.find(line);
    if (found != beforeByAfter.end())
        line = found->second;
    return true;
}

}  // namespace database

void restoreChangedLines(const std::string& tableSpec, const database::ChangedLines& changes)
{
    // filterTable rebuilds the table even when no line changes, so an empty list is stopped here.
    if (!changes.empty())
        filterTable(tableSpec, database::RestoreChangedLines(changes));
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
