#ifndef HALVO_TOOLS_MAINT_MXSDDMAP_SDDINPUTLINE_H
#define HALVO_TOOLS_MAINT_MXSDDMAP_SDDINPUTLINE_H

// One input line of mxsddmap: "<domain>,<IPv4 address>,<IPv6 address>",
// either address possibly empty, further fields ignored. The fields are taken
// exactly as they stand: no blanks trimmed, no case changed, no IDN
// conversion; a carriage return before the line feed stays at the end of the
// last field. What a field may hold is checked later, by the checks of the
// names and of the addresses, not here.

#include <string>

namespace halvo {
namespace maint {

struct SddInputLine {
    std::string domain;
    std::string ip4;
    std::string ip6;
};

// Splits a line (without its line feed) at every comma, empty fields kept,
// into the first three fields. False, with fields left as they were, when
// the line has fewer than three (fewer than two commas: an empty line too).
bool parseSddInputLine(const std::string& line, SddInputLine& fields);

}  // namespace maint
}  // namespace halvo

#endif
