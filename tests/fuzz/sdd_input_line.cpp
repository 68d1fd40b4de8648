// mxsddmap's input-line parser on an arbitrary line. A line is taken exactly
// when it holds two commas; its three fields then hold no comma and, joined
// by commas, are the line itself or the part of it before its third comma;
// a refused line leaves the fields as they were.

#include "tools/maint/mxsddmap/SddInputLine.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "sdd_input_line: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(bytes), size);
    halvo::maint::SddInputLine fields{"d", "4", "6"};
    const bool taken = halvo::maint::parseSddInputLine(line, fields);
    const long commas = std::count(line.begin(), line.end(), ',');
    require(taken == (commas >= 2), "taken without two commas, or refused with them");
    if (!taken) {
        require(fields.domain == "d" && fields.ip4 == "4" && fields.ip6 == "6", "a refused line changed the fields");
        return 0;
    }
    for (const std::string* field : {&fields.domain, &fields.ip4, &fields.ip6})
        require(field->find(',') == std::string::npos, "a field holds a comma");
    const std::string joined = fields.domain + "," + fields.ip4 + "," + fields.ip6;
    require(line == joined || line.compare(0, joined.size() + 1, joined + ",") == 0,
            "the fields are not the line up to its third comma");
    return 0;
}
