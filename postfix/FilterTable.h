#ifndef HALVO_POSTFIX_FILTERTABLE_H
#define HALVO_POSTFIX_FILTERTABLE_H

// The filtered rewrite of a lookup table: its records are read back from the
// database ("postmap -s"), passed one line at a time through a line filter
// (TableFilters.h) that may rewrite or drop them, written as the table's text
// source, and the database is rebuilt from that text ("postmap" without -r,
// so of a key written twice the first stays). The table is rewritten even
// when the filter changes nothing.

#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/process/CommandSpec.h"
#include "postfix/TableFilters.h"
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

// The records a filtered rewrite changed, each as its line before and its
// line after the filter, both in the form the filters write ("key value":
// the key, one space, the value text).
typedef std::vector<std::pair<std::string, std::string>> ChangedLines;

// The dump line in that form: its key, one space and its value text; the
// line unchanged when it has no blank.
std::string joinedRecordLine(const std::string& line);

// Passes each line through `filter` and notes in `changes` (not owned; the
// copies a rewrite makes share it) every record whose line the filter
// changed. A record the filter drops is not noted.
template <class LineFilter>
struct NotingFilter {
    bool filterLine(std::string& line)
    {
        const std::string before = joinedRecordLine(line);
        if (!filter.filterLine(line))
            return false;
        if (line != before)
            changes->emplace_back(before, line);
        return true;
    }

    LineFilter filter;
    ChangedLines* changes;
};

// Puts noted records back: a record whose line is the "after" of a change
// gets its "before" line again; every other record is written as it is.
struct RestoreChangedLines {
    explicit RestoreChangedLines(const ChangedLines& changes);
    bool filterLine(std::string& line);

    std::map<std::string, std::string> beforeByAfter;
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
// is rebuilt beside it with "postmap" (without -r) and renamed over it. The
// table changes only with that rename; after any earlier failure (a failed
// dump, a refused line, a failed rebuild) it is as it was. Failures: PostfixConfigurationError for a failed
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

// filterTable, returning the records the filter changed.
template <class LineFilter>
database::ChangedLines filterTableNotingChanges(const std::string& tableSpec, const LineFilter& lineFilter)
{
    database::ChangedLines changes;
    filterTable(tableSpec, database::NotingFilter<LineFilter>{lineFilter, &changes});
    return changes;
}

// The undo of filterTableNotingChanges: a filtered rewrite that gives the
// records it changed their lines from before, and only those. Records added
// since and records that were there before are left as they are, so the
// undo is exact also when the forward change met records it did not make.
// A record changed again since is no longer recognised and stays. Nothing is
// run when there are no changes. Failures as filterTable's.
void restoreChangedLines(const std::string& tableSpec, const database::ChangedLines& changes);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
