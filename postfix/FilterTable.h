#ifndef HALVO_POSTFIX_FILTERTABLE_H
#define HALVO_POSTFIX_FILTERTABLE_H

// The filtered rewrite of a lookup table: its records are read back from the
// database ("postmap -s"), passed one line at a time through a line filter
// (TableFilters.h) that may rewrite or drop them, written as the table's text
// source, and the database is rebuilt from that text ("postmap" without -r,
// so of a key written twice the first stays). The table is rewritten even
// when the filter changes nothing.

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/process/CommandSpec.h"
#include "postfix/AutocleanOFStream.h"
#include "postfix/TableText.h"
#include "postfix/TableTextLock.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace database {

namespace detail {

// Writes a kept line and its line feed at once.
void writeLine(std::ostream& out, const std::string& line);

}  // namespace detail

// Turns the chunks of a dump into whole lines for a line filter and writes
// the lines it keeps to `out` (not owned). A line split across chunks waits
// in `pending` and is filtered once, whole.
template <class LineFilter>
struct DataStreamFilter {
    DataStreamFilter(const LineFilter& filter, std::ostream& output) : lineFilter(filter), out(output) {}

    void processChunk(const std::vector<char>& chunk)
    {
        const char* const data = chunk.data();
        const char* const end = data + chunk.size();
        const char* start = data;
        while (const char* feed = static_cast<const char*>(std::memchr(start, '\n', end - start))) {
            pending.append(start, feed);
            if (lineFilter.filterLine(pending))
                detail::writeLine(out, pending);
            pending.clear();
            start = feed + 1;
        }
        pending.append(start, end);
    }

    LineFilter lineFilter;
    std::ostream& out;
    std::string pending;
};

}  // namespace database

namespace detail {

// "postmap -s tableSpec" with its output handed to reader; raises
// PostfixConfigurationError (postmap's standard error or "unknown error")
// when it ends by a signal or with a non-zero exit.
void dumpTable(const std::string& tableSpec, const process::ChunkReader& reader);

// "postmap tableSpec": rebuilds the database from the text file; fails as
// dumpTable.
void buildTable(const std::string& tableSpec);

}  // namespace detail

// Rewrites the table through a copy of lineFilter. The lock of the text path
// (the same as rewriteTable's) is held from before the dump until the text
// file has been removed; the text file is removed on every way out, so only
// the database stays. After a failed dump the database is untouched.
// Failures: PostfixConfigurationError for a failed dump or rebuild, the
// stream's std::ios_base::failure for the text file, and those of the lock
// and of starting postmap.
template <class LineFilter>
void filterTable(const std::string& tableSpec, const LineFilter& lineFilter)
{
    const std::string textPath = tableTextPath(tableSpec);
    TableTextLock lock(textPath);
    AutocleanOFStream text(textPath);
    database::DataStreamFilter<LineFilter> stream(lineFilter, text);
    detail::dumpTable(tableSpec, [&stream](const std::vector<char>& chunk) { stream.processChunk(chunk); });
    if (!stream.pending.empty()) {
        if (stream.lineFilter.filterLine(stream.pending))
            database::detail::writeLine(text, stream.pending);
        stream.pending.clear();
    }
    text.close();
    detail::buildTable(tableSpec);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
