// The POP-lock record reader on arbitrary text: the deadline parser and the
// cleanup's line filter over a dump line.
//
// Input: a byte choosing the time of the run (one of a few, around the
// 32-bit and 64-bit limits), then the text, taken as a record value and as
// a whole dump line.
//
// What must hold: the deadline parser accepts exactly an optional sign and
// decimal digits before the first colon whose value fits 64 bits (checked
// against strtoll), gives that value, and leaves the deadline alone when it
// refuses; the value filter keeps a value unchanged exactly when its deadline
// parses and lies after the time of the run; a line that the line filter
// keeps is the key, one space and a value that the value filter keeps, and
// filtering it again keeps it unchanged.

#include "tools/maint/authexpire/TimestampFilter.h"
#include "tools/common/poplock/PopLockRecord.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

using halvo::mail::poplock::parsePopLockDeadline;
using halvo::mail::poplock::PopLockLineFilter;
using halvo::mail::poplock::TimestampFilter;
using halvo::mail::postfix::database::PassThroughElementFilterRef;

void require(bool condition, const char* what, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "poplock_record: %s: \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

// The reference: the same rule through strtoll.
bool referenceDeadline(const std::string& value, long long& deadline)
{
    const std::string text = value.substr(0, value.find(':'));
    size_t digits = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-'))
        digits = 1;
    if (digits == text.size())
        return false;
    for (size_t i = digits; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    deadline = parsed;
    return true;
}

const long long kTimes[] = {0, -1, 1, 2147483647LL, 2147483648LL, LLONG_MAX, LLONG_MIN, 1700000000};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Malformed records are reported on std::clog: not wanted here.
    std::clog.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const long long now = kTimes[data[0] % (sizeof kTimes / sizeof kTimes[0])];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    long long deadline = 42;
    long long expected = 42;
    const bool parsed = parsePopLockDeadline(text, deadline);
    require(parsed == referenceDeadline(text, expected), "parser and reference disagree", text);
    require(deadline == expected, "other deadline than the reference's", text);

    const TimestampFilter filter(now);
    std::string value = text;
    const bool kept = filter(value);
    require(value == text, "the value filter changed the value", text);
    require(kept == (parsed && now < deadline), "kept against the deadline", text);

    std::string line = text;
    PopLockLineFilter lineFilter{PassThroughElementFilterRef(), filter};
    if (lineFilter.filterLine(line)) {
        const size_t space = line.find(' ');
        // The key may be empty here (a line starting with a blank); postmap
        // never prints one, and the record-form check of the dump reader
        // refuses it (see dump_reader).
        require(space != std::string::npos, "kept line without a space", text);
        std::string keptValue = line.substr(space + 1);
        require(filter(keptValue), "kept line whose value the filter drops", text);
        std::string again = line;
        require(lineFilter.filterLine(again) && again == line, "a kept line changes when filtered again", text);
    }
    return 0;
}
