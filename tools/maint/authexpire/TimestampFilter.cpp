/*
 * Judges a lock value by parsing its deadline and comparing it with the time stored at
 * construction.
 */
#include "tools/maint/authexpire/TimestampFilter.h"

#include <iostream>

#include "tools/common/poplock/PopLockRecord.h"

namespace halvo {
namespace mail {
namespace poplock {

bool TimestampFilter::operator()(std::string &value) const
{
    long long deadline = 0;
    if (!parsePopLockDeadline(value, deadline)) {
        std::clog << "invalid deadline in lock value '" << value << "'" << std::endl;
        return false;
    }
    // At 1700000000 a deadline of 1700000001 stays and 1700000000 goes.
    return now < deadline;
}

}  // namespace poplock
}  // namespace mail
}  // namespace halvo
