#ifndef HALVO_POSTFIX_TABLEREWRITE_H
#define HALVO_POSTFIX_TABLEREWRITE_H

// The sequence that the whole and the filtered rewrite of a table share,
// under the table's lock (TableTextLock): the text source is written by a
// callback into a new file beside the text path and renamed onto it
// (foundation/files/ReplacementFile.h: made exclusively, so nothing that
// another user planted in the maps directory is ever written through), and
// the database is rebuilt from it by postmap. The text file is removed on
// every way out, before the lock is released, so only the database stays and
// no other rewrite of the table can meet a half-written text.

#include <functional>
#include <ostream>
#include <string>

namespace halvo {
namespace mail {
namespace postfix {
namespace detail {

// How the rebuild treats a key that occurs more than once in the text.
enum RepeatedKeys {
    LAST_OCCURRENCE_WINS,   // "postmap -r tableSpec"
    FIRST_OCCURRENCE_WINS,  // "postmap tableSpec", which warns about the others
};

// Failures: those of the lock; those of ReplacementFile when the text file
// cannot be made, written or put in place (std::ios_base::failure for a
// failed write); whatever writeText raises (nothing is rebuilt then); PostfixConfigurationError with postmap's
// standard error, or "unknown error", when the rebuild ends by a signal or
// with a non-zero exit; and the failures of starting postmap.
void rewriteWith(const std::string& tableSpec, RepeatedKeys repeatedKeys,
                 const std::function<void (std::ostream&)>& writeText);

// rewriteWith of an empty text, only when tableDatabaseMissing (TableText.h)
// holds once the table's lock is taken; true when the table was made.
bool rewriteEmptyIfMissing(const std::string& tableSpec);

}  // namespace detail
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
