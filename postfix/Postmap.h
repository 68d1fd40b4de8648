#ifndef HALVO_POSTFIX_POSTMAP_H
#define HALVO_POSTFIX_POSTMAP_H

// Lookup-table changes through "/usr/sbin/postmap": incremental additions,
// key removals and whole rewrites. Records are (key, value) pairs of strings,
// keys are strings; both are taken from any forward range. Every operation
// first checks the whole range against the record-line form (TableText.h) and
// refuses it before anything is written or run.
//
// Failures: a record or key outside that form raises
// PostfixConfigurationError "invalid key for table ..." or "invalid value
// for table ...". An addition or rewrite whose postmap ends by a signal or with a
// non-zero exit raises PostfixConfigurationError with postmap's standard
// error, or "unknown error" when it wrote nothing. A removal raises
// PostfixDatabaseError with the standard error (also when empty) when postmap
// ends by a signal, or exits non-zero with a "panic:", "fatal:" or "error:"
// diagnostic; a non-zero exit with nothing worse than warnings (a missing key)
// counts as done. A rewrite whose text file or new database cannot be made,
// written or put in place raises what TableRewrite.h lists. Failures to
// start postmap are those of process::Pipe. After
// the form check every operation takes the table's lock (TableTextLock.h) and
// raises what halvo::lock raises when it cannot; nothing is run then. An
// addition or removal whose batch file, postmap's message file or the
// database's modification time (below) cannot be made or set raises
// halvo::SystemError.
//
// Kills: an addition or removal writes its whole batch into an anonymous
// file before it starts postmap on it, and postmap runs in a session of its
// own with the table's lock and its messages in a file of its own. A kill of
// the calling process, or of its process group, at any point leaves the
// table with none or all of the batch: before postmap starts nothing is
// changed, after that postmap finishes the batch alone and holds the lock
// until it is done.
//
// Changes in place and Postfix: its daemons notice a changed database only
// by a modification time that differs, in whole seconds, from the one they
// opened (or by a file renamed away). After each addition or removal the
// database's modification time is later than before it (set one second
// past the old one when postmap's write fell in the same second), so the
// next client of every daemon sees the change, however closely changes
// follow each other. Whole rewrites put a new file in place, which the
// daemons see by the old one's lost link.
//
// Concurrency: every operation holds the table's lock (exclusive) while its
// postmap runs; rewrites (here and the filtered one, FilterTable.h) hold it
// from before they read or write anything until the database is rebuilt. So
// a change made beside a rewrite of the same table, by any process of the
// system, lands either before the rewrite reads the table or after it is
// rebuilt, and is never lost or undone by it; and additions and removals of
// one table follow each other, since postmap alone can lose one of them when
// they run side by side. A whole rewrite still replaces the table by the
// records it is given, dropping whatever was added before it. Writers
// outside the system (postmap run by hand) take no such lock. The calling
// process must not hold the table's lock already.

#include <ostream>
#include <string>
#include <vector>

#include "foundation/process/CommandSpec.h"
#include "foundation/syslib/kill_seam.h"
#include "postfix/TableRewrite.h"
#include "postfix/TableText.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace detail {

// Feeds postmap one record line per call, in the order of a non-empty range.
template <class Iterator>
process::ChunkWriter makeRecordWriter(const std::string& tableSpec, Iterator first, Iterator last)
{
    return [tableSpec, first, last](std::vector<char>& buffer) mutable {
        appendRecordLine(buffer, tableSpec, first->first, first->second);
        // The tests' fixed point for a kill in the middle of a batch.
        kill_seam_point("HALVO_KILL_AFTER_RECORD");
        return ++first != last;
    };
}

// The same for key lines.
template <class Iterator>
process::ChunkWriter makeKeyWriter(const std::string& tableSpec, Iterator first, Iterator last)
{
    return [tableSpec, first, last](std::vector<char>& buffer) mutable {
        appendKeyLine(buffer, tableSpec, *first);
        kill_seam_point("HALVO_KILL_AFTER_RECORD");
        return ++first != last;
    };
}

void addFromWriter(const std::string& tableSpec, const process::ChunkWriter& writer);
void deleteFromWriter(const std::string& tableSpec, const process::ChunkWriter& writer);

}  // namespace detail

// Adds or replaces the records of [first, last) with "postmap -r -i", in the
// order of the range (a key given twice is written twice). An empty range runs
// nothing.
template <class Iterator>
void postmapAddIncremental(const std::string& tableSpec, Iterator first, Iterator last)
{
    if (first == last)
        return;
    checkRecordsForm(tableSpec, first, last);
    detail::addFromWriter(tableSpec, detail::makeRecordWriter(tableSpec, first, last));
}

// Adds or replaces one record.
void postmapAddRecord(const std::string& tableSpec, const std::string& key, const std::string& value);

// Removes one key with "postmap -d key".
void postmapDeleteKey(const std::string& tableSpec, const std::string& key);

// Removes the keys of [first, last) in one "postmap -d -" run. An empty range
// runs nothing.
template <class Iterator>
void postmapDeleteKeys(const std::string& tableSpec, Iterator first, Iterator last)
{
    if (first == last)
        return;
    checkKeysForm(tableSpec, first, last);
    detail::deleteFromWriter(tableSpec, detail::makeKeyWriter(tableSpec, first, last));
}

// Replaces the whole table by the records of [first, last): under the table's
// lock, writes them (unsorted, repeated keys kept) into a text file beside
// the table, runs "postmap -r" on it to build a new database and renames that
// over the old one (TableRewrite.h); the text file is removed whatever
// happens. An empty range leaves an empty table. A failed run, a full disk or
// a kill leaves the table as it was.
template <class Iterator>
void rewriteTable(const std::string& tableSpec, Iterator first, Iterator last)
{
    checkRecordsForm(tableSpec, first, last);
    detail::rewriteWith(tableSpec, detail::LAST_OCCURRENCE_WINS, [first, last](std::ostream& text) {
        CheckedRecordLines lines(text);
        for (Iterator record = first; record != last; ++record)
            lines.add(record->first, record->second);
        lines.finish();
    });
}

// Makes the hash or btree table as an empty one (rewriteTable without
// records) when its database file is not there (tableDatabaseMissing,
// TableText.h), and leaves a table that is there with its records; the check
// and the rewrite follow each other under the table's lock, so a table that
// another writer makes meanwhile is never emptied. true when the table was
// made. Tables of other map types are never made. Failures as rewriteTable.
inline bool createTableIfMissing(const std::string& tableSpec)
{
    return detail::rewriteEmptyIfMissing(tableSpec);
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
