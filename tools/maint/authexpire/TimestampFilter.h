#ifndef HALVO_TOOLS_MAINT_AUTHEXPIRE_TIMESTAMPFILTER_H
#define HALVO_TOOLS_MAINT_AUTHEXPIRE_TIMESTAMPFILTER_H

// The value filter of the POP-lock cleanup: a lock record stays while the
// time of the run (read once when it starts) is strictly less than the
// record's deadline (PopLockRecord.h); a deadline equal to that time has
// expired. The value is kept unchanged, the mailname after the colon
// included.
//
// A value whose deadline is no number is reported on std::clog ("invalid
// deadline in lock value '<value>'") and dropped, and the cleanup goes on:
// a record that can never be judged would otherwise stop every later run
// and keep the other expired addresses trusted for good.

#include <string>

#include "postfix/TableFilters.h"

namespace halvo {
namespace mail {
namespace poplock {

struct TimestampFilter {
    explicit TimestampFilter(long long currentTime) : now(currentTime) {}

    bool operator()(std::string &value) const;

    long long now;
};

// The line filter of the cleanup: the key (the client's address) passes
// unchanged, the value goes through TimestampFilter; a kept record is written
// back as the key, one space and the value.
typedef postfix::database::KeyValueFilter<postfix::database::PassThroughElementFilterRef, TimestampFilter>
    PopLockLineFilter;

}  // namespace poplock
}  // namespace mail
}  // namespace halvo

#endif
