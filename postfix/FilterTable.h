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
#include "postfix/TableRewrite.h"
#include "postfix/TableText.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace database {

// Turns the chunks of a dump into whole lines for a line filter and writes
// the lines it keeps to `out` (not owned), each flushed at once. A line split
// across chunks waits in `pending` and is filtered once, whole. Every kept
// line passes the record-form check (TableText.h) before it is written, so a
// filter whose replacement text holds a line break or makes a key that
// postmap would drop raises PostfixConfigurationError naming `tableSpec`
// instead of adding or losing records.
template <class LineFilter>
struct DataStreamFilter {
    DataStreamFilter(const LineFilter& filter, std::ostream& output, const std::string& table)
        : lineFilter(filter), out(output), tableSpec(table)
    {
    }

    void processChunk(const std::vector<char>& chunk)
    {
        const char* const data = chunk.data();
        const char* const end = data + chunk.size();
        const char* start = data;
        while (const char* feed = static_cast<const char*>(std::memchr(start, '\n', end - start))) {
            pending.append(start, feed);
            filterPending();
            start = feed + 1;
        }
        pending.append(start, end);
    }

    // The dump's last line when it had no line feed; called once the dump
    // has succeeded.
    void finish()
    {
        if (!pending.empty())
            filterPending();
    }

    LineFilter lineFilter;
    std::ostream& out;
    std::string tableSpec;
    std::string pending;

private:
    void filterPending()
    {
        if (lineFilter.filterLine(pending)) {
            writeJoinedRecordLine(out, tableSpec, pending);
            out.flush();
        }
        pending.clear();
    }
};

}  // namespace database

namespace detail {

// "postmap -s tableSpec" with its output handed to reader; raises
// PostfixConfigurationError (postmap's standard error or "unknown error")
// when it ends by a signal or with a non-zero exit.
void dumpTable(const std::string& tableSpec, const process::ChunkReader& reader);

}  // namespace detail

// Rewrites the table through a copy of lineFilter, in the sequence of every
// rewrite (TableRewrite.h): the table's lock (TableTextLock.h) is held from
// before the dump until the text file has been removed, so no addition or
// removal of the table falls between the dump and the rebuild; the database
// is rebuilt with "postmap tableSpec" (without -r). The database changes
// only in that rebuild; after any earlier failure (a failed dump, a refused
// line) it is as it was. Failures: PostfixConfigurationError for a failed
// dump or rebuild and for a line outside the record form, those of the text
// file (TableRewrite.h), and those of the lock and of starting postmap.
template <class LineFilter>
void filterTable(const std::string& tableSpec, const LineFilter& lineFilter)
{
    detail::rewriteWith(tableSpec, detail::FIRST_OCCURRENCE_WINS, [&tableSpec, &lineFilter](std::ostream& text) {
        database::DataStreamFilter<LineFilter> stream(lineFilter, text, tableSpec);
        detail::dumpTable(tableSpec, [&stream](const std::vector<char>& chunk) { stream.processChunk(chunk); });
        stream.finish();
    });
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
