// The reader of the "name = value" lines that postconf prints for the
// parameters a restore reads at its start.
//
// What must hold: no name or value holds a line feed; no value begins or
// ends with white space; every name is the text of its line before the
// first " =", so it holds no " ="; lines written back as "name = value"
// read as the same pairs; and a text without " =" gives no pair.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "postfix/Postconf.h"

namespace {

void require(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "postconf_lines: %s\n", what);
        std::abort();
    }
}

const char kWhiteSpace[] = " \t\n\v\f\r";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string output(reinterpret_cast<const char*>(data), size);
    const auto lines = halvo::mail::postfix::parameterLines(output);
    std::string written;
    for (const auto& line : lines) {
        require(line.first.find('\n') == std::string::npos, "line feed in a name");
        require(line.second.find('\n') == std::string::npos, "line feed in a value");
        require(line.first.find(" =") == std::string::npos, "\" =\" in a name");
        require(line.second.empty() || (std::string(kWhiteSpace).find(line.second.front()) == std::string::npos &&
                                        std::string(kWhiteSpace).find(line.second.back()) == std::string::npos),
                "white space at an end of a value");
        written += line.first + " = " + line.second + "\n";
    }
    require(halvo::mail::postfix::parameterLines(written) == lines, "written back, the lines read otherwise");
    if (output.find(" =") == std::string::npos)
        require(lines.empty(), "a pair without \" =\"");
    return 0;
}
