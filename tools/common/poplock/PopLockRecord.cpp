#include "tools/common/poplock/PopLockRecord.h"

#include <charconv>
#include <system_error>

namespace halvo {
namespace mail {
namespace poplock {

bool parsePopLockDeadline(const std::string &value, long long &deadline)
{
    const std::string::size_type colon = value.find(':');
    const char *begin = value.data();
    const char *const end = begin + (colon == std::string::npos ? value.size() : colon);
    // from_chars takes a "-" but no "+"; after either sign a digit must come,
    // so that "+-1" is no number.
    const char *digits = begin;
    if (digits < end && (*digits == '+' || *digits == '-'))
        ++digits;
    if (digits == end || *digits < '0' || *digits > '9')
        return false;
    if (*begin == '+')
        begin = digits;
    long long parsed = 0;
    const std::from_chars_result result = std::from_chars(begin, end, parsed, 10);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    deadline = parsed;
    return true;
}

}  // namespace poplock
}  // namespace mail
}  // namespace halvo
