/*
 * Splits a tool's collected messages into lines and stops at the first that counts as an error;
 * empty output passes.
 */
#include "postfix/PostfixOutput.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// A rest of the line shorter than word just compares unequal, but at must not exceed line.size(),
// or compare throws.
bool startsWith(const std::string& line, std::string::size_type at, const char* word)
{
    return line.compare(at, std::char_traits<char>::length(word), word) == 0;
}

// True when the line is a diagnostic that makes the output not clean.
bool lineIsError(const std::string& line, bool strict)
{
    const std::string::size_type colon = line.find(':');
    if (colon == std::string::npos || colon + 1 == line.size())
        return false;
    const std::string::size_type word = line.find_first_not_of(' ', colon + 1);
    if (word == std::string::npos || word + 1 == line.size())
        return false;
    // In "postmap: fatal: x" colon is 7, word is 9 and this finds 14; "postmap: fatal" has no
    // further colon and passes.
    if (line.find(':', word + 1) == std::string::npos)
        return false;
    if (startsWith(line, word, "panic:") || startsWith(line, word, "fatal:") ||
        startsWith(line, word, "error:"))
        return true;
    return strict && !startsWith(line, word, "warning:");
}

}  // namespace

bool postfixOutputIsClean(const std::string& output, bool strict)
{
    std::string::size_type start = 0;
    while (start < output.size()) {
        std::string::size_type end = output.find('\n', start);
        // Without this, an unterminated last line would leave end at npos, and end + 1 would wrap
        // to 0 and restart the scan forever.
        if (end == std::string::npos)
            end = output.size();
        if (lineIsError(output.substr(start, end - start), strict))
            return false;
        start = end + 1;
    }
    return true;
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
