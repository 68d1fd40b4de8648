#ifndef HALVO_POSTFIX_TABLEREWRITE_H
#define HALVO_POSTFIX_TABLEREWRITE_H

// The sequence that the whole and the filtered rewrite of a table share,
// under the table's lock (TableTextLock), so that Postfix meets either the
// whole old table or the whole new one, after a full disk or a kill at any
// moment too. A private directory "<text path>.rebuild.XXXXXX" is made
// beside the table (PrivateDirectory.h: the caller's, mode 0700, so that no
// other user can plant or replace a name in it, while the maps directory is
// postfix's); the text source is written by a callback into a new file of
// the table's name there, made through the directory's descriptor, and
// postmap builds the new database from it, never touching the live one:
// postmap enters the directory through that descriptor and is given the
// text's name alone, so that a directory another user renamed in place of
// the build directory is never where it works. Only when postmap
// succeeded and left a non-empty regular file is that file given the owner
// and mode of the database it replaces (or kept as postmap made it, root's
// 0644, for a new table), written to the disk and renamed over the old one.
// The build directories that rewrites of the table killed half-way left are
// removed before the new one is made (PrivateDirectory::kRemoveStale, under
// the table's lock). The build directory and all in it are removed on every
// way out, and so is
// any text file at the table's own name (only the database persists),
// before the lock is released. A kill leaves the build directory behind, but
// the table as it was or as it was meant to be.

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace halvo {
namespace mail {
namespace postfix {
namespace detail {

// How the rebuild treats a key that occurs more than once in the text.
enum RepeatedKeys {
    LAST_OCCURRENCE_WINS,   // "postmap -r tableSpec"
    FIRST_OCCURRENCE_WINS,  // "postmap tableSpec", which warns about the others
};

// Failures, each leaving the table as it was: those of the lock; the
// SystemError family with "mkdtemp() failed" when the build directory cannot
// be made (a missing maps directory); FSError with the text file's path
// when it cannot be made, written (a full disk among others) or closed;
// whatever writeText raises (nothing is rebuilt then);
// PostfixConfigurationError with postmap's
// standard error, or "unknown error", when the rebuild ends by a signal or
// with a non-zero exit, and "postmap made no database: <path>" when it
// succeeded without leaving one; FSError when the new database cannot be
// opened, given its owner and mode, synced or renamed; and the failures of
// starting postmap.
void rewriteWith(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                 const std::function<void (std::ostream&)>& writeText);

// rewriteWith of an empty text, only when tableDatabaseMissing (TableText.h)
// holds once the table's lock is taken; true when the table was made.
bool rewriteEmptyIfMissing(const std::string& tableSpec);

// Whole rewrites of several tables, each made as rewriteWith makes it, their
// postmap runs side by side. add() takes the table's lock, writes its text
// and starts its postmap without waiting for it, so that the next table's
// text is written while this one is built; install() then finishes the
// tables in the order they were added: it waits for each postmap, judges its
// run and puts its database in place, and releases its lock. The result is
// that of rewriteWith called for each table in turn: the first failure, of
// an add() or in install(), ends the batch with the exception rewriteWith
// would have raised for that table, the tables finished before it stay
// written, and no later one is touched: its postmap is killed and waited
// for, its build directory removed, its lock released. A batch destroyed
// before install() abandons its tables so. Messages postmap prints are kept
// in files of their own and come out, as from rewriteWith, when the table is
// finished. Each table's lock is held from its add() to its end, so the
// tables are added in one order (the flush's: byte order of the specs); a
// table whose text path an unfinished one has already (the lock is the
// same) finishes those added before it first. Between add() and install()
// no pipeline run (process::Pipe) may happen in the process, as its
// handler of ended children would reap the postmaps; the texts are written
// without one. One thread only.
class RewriteBatch {
public:
    RewriteBatch();
    ~RewriteBatch();

    RewriteBatch(const RewriteBatch&) = delete;
    RewriteBatch& operator=(const RewriteBatch&) = delete;

    // Failures as rewriteWith's before its postmap run (the lock, the build
    // directory, the text, starting postmap) and, when an earlier table must
    // be finished first, as install()'s; the table is left as it was then.
    void add(const std::string& tableSpec, RepeatedKeys repeatedKeys,
             const std::function<void (std::ostream&)>& writeText);

    // Failures as rewriteWith's from its postmap run on; the batch is empty
    // afterwards either way.
    void install();

    // The spec of the table whose failure ended the last add() or
    // install() with an exception; empty while none has.
    const std::string& failedTable() const { return failedTable_; }

private:
    struct Pending;
    std::vector<std::unique_ptr<Pending>> pending_;
    std::string failedTable_;
};

}  // namespace detail
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
