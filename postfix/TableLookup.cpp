/*
 * Runs postmap and feeds its output, chunk by chunk, to a stream filter whose reader passes each
 * parsed record to a callback. A query gathers the records in a map, while the search keeps only
 * the smallest accepted key. Both return an empty result without a run when the database is
 * missing.
 */
#include "postfix/TableLookup.h"

#include <ostream>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/process/Pipe.h"
#include "postfix/FilterTable.h"
#include "postfix/PostfixOutput.h"
#include "postfix/PostmapRun.h"
#include "postfix/TableFilters.h"
#include "postfix/TableText.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

using process::CommandSpec;
using process::Pipe;

// Hands each record line of a dump or a query to a callback as key and
// value, and writes nothing.
struct RecordReader {
    std::function<void(const std::string&, const std::string&)> take;

    bool filterLine(std::string& line)
    {
        std::string key, value;
        bool hasValue = false;
        // A key followed only by blanks still reaches the callback, with an empty value, because
        // hasValue is not tested.
        if (database::detail::splitRecordLine(line, key, value, hasValue))
            take(key, value);
        return false;
    }
};

}  // namespace

std::map<std::string, std::string> postmapQueryKeys(const std::string& tableSpec,
                                                    const std::vector<std::string>& keys)
{
    std::map<std::string, std::string> found;
    checkKeysForm(tableSpec, keys.begin(), keys.end());
    // The writer below dereferences keys.begin() at once, so an empty list must not get past here.
    if (keys.empty() || tableDatabaseMissing(tableSpec))
        return found;

    std::ostream nowhere(nullptr);
    database::DataStreamFilter<RecordReader> reader(
        RecordReader{[&found](const std::string& key, const std::string& value) { found.emplace(key, value); }},
        nowhere, tableSpec);
    Pipe pipe(CommandSpec(detail::kPostmapPath, "-q", "-", tableSpec));
    pipe.stdinMode = process::STREAM_PIPE;
    // Appends one key per call and returns whether another remains: true, then false for two keys.
    pipe.stdinWriter = [&keys, &tableSpec, next = keys.begin()](std::vector<char>& buffer) mutable {
        appendKeyLine(buffer, tableSpec, *next);
        return ++next != keys.end();
    };
    pipe.stdoutMode = process::STREAM_PIPE;
    pipe.stdoutReader = [&reader](const std::vector<char>& chunk) { reader.processChunk(chunk); };
    std::string errors;
    // The low seven bits hold the signal and the next byte the exit code: 9 (SIGKILL) throws
    // whatever was printed, 256 (exit 1) only with a diagnostic.
    const int32_t status = detail::launchBoundedCollectingErrors(tableSpec, pipe, errors);
    // Exit 1 without a diagnostic: none of the keys is there.
    if ((status & 0x7f) != 0 || (((status >> 8) & 0xff) != 0 && !postfixOutputIsClean(errors, false)))
        throw PostfixDatabaseError(errors);
    reader.finish();
    return found;
}

std::string findTableKey(const std::string& tableSpec, const std::function<bool(const std::string&)>& accepts)
{
    std::string least;
    if (tableDatabaseMissing(tableSpec))
        return least;
    std::ostream nowhere(nullptr);
    database::DataStreamFilter<RecordReader> reader(
        RecordReader{[&least, &accepts](const std::string& key, const std::string&) {
            // Comparing first spares calls to accepts: for b, c, a with b accepted, c is never
            // offered, so the predicate may not see every key.
            if ((least.empty() || key < least) && accepts(key))
                least = key;
        }},
        nowhere, tableSpec);
    detail::dumpTable(tableSpec, [&reader](const std::vector<char>& chunk) { reader.processChunk(chunk); });
    reader.finish();
    return least;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
