#ifndef HALVO_POSTFIX_TABLELOOKUP_H
#define HALVO_POSTFIX_TABLELOOKUP_H

// Reading records of a lookup table without changing it: the values of
// chosen keys ("postmap -q -", one run for all of them), and the first key
// that a predicate accepts among all records ("postmap -s"). Both take no
// lock: they see the database as postmap finds it at that moment, so a
// caller that decides on what it read can still meet a change made in
// between by another process.
//
// Failures: a key outside the record form (TableText.h) raises
// PostfixConfigurationError "invalid key for table ..." before anything is
// run. A query that ends by a signal, or exits non-zero with a "panic:",
// "fatal:" or "error:" diagnostic (a missing database, for one), raises
// PostfixDatabaseError with postmap's standard error; postmap's exit 1 for
// "no key found" is no failure. A dump fails as the dump of the filtered
// rewrite does (PostfixConfigurationError). Failures to start postmap are
// those of process::Pipe. A hash or btree table whose database file does
// not exist holds no record: nothing is run for it.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvo {
namespace mail {
namespace postfix {

// The records of the keys that the table holds, by key as postmap prints it
// (the key as given); keys not there are absent. An empty list runs nothing.
std::map<std::string, std::string> postmapQueryKeys(const std::string& tableSpec,
                                                    const std::vector<std::string>& keys);

// The least key of the table (in byte order, so that the answer does not
// depend on the order of the dump) that `accepts`; empty when none does.
std::string findTableKey(const std::string& tableSpec, const std::function<bool(const std::string&)>& accepts);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
