/*
 * Finds the commas of a line first and only then cuts out the texts between them, so a refused
 * line writes no field.
 */
#include "tools/maint/mxsddmap/SddInputLine.h"

namespace halvo {
namespace maint {

bool parseSddInputLine(const std::string& line, SddInputLine& fields)
{
    const std::string::size_type first = line.find(',');
    if (first == std::string::npos)
        return false;
    const std::string::size_type second = line.find(',', first + 1);
    if (second == std::string::npos)
        return false;
    const std::string::size_type third = line.find(',', second + 1);
    fields.domain = line.substr(0, first);
    fields.ip4 = line.substr(first + 1, second - first - 1);
    // The second comma may end the line: for "a,b," substr(4) starts at the size, which gives an
    // empty ip6 and does not throw.
    fields.ip6 = third == std::string::npos ? line.substr(second + 1) : line.substr(second + 1, third - second - 1);
    return true;
}

}  // namespace maint
}  // namespace halvo
