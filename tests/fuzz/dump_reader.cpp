// The dump reader of the filtered table rewrite on arbitrary dumps cut into
// arbitrary chunks, through the line filters of the domain operations.
//
// Input: a byte choosing the filter, a byte seeding the chunk sizes, the
// filter's two texts (each ended by a NUL) and the dump.
//
// What must hold: every line the reader writes is one record line that the
// table-text check accepts (a refusal of the check is an outcome too, with
// nothing invalid written before it); how the dump is cut into chunks
// changes nothing; what follows the last line feed waits in `pending` until
// finish() takes it; and
// the filter that changes nothing keeps, in order, the key of every line that
// has a key and a value.

#include "foundation/errors/PostfixErrors.h"
#include "postfix/DomainFilters.h"
#include "postfix/FilterTable.h"
#include "postfix/TableFilters.h"
#include "postfix/TableText.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace halvo::mail::postfix;
using namespace halvo::mail::postfix::database;

void require(bool condition, const char* what, const std::string& dump)
{
    if (!condition) {
        std::fprintf(stderr, "dump_reader: %s (dump \"%s\")\n", what, dump.c_str());
        std::abort();
    }
}

struct Outcome {
    std::string written;
    std::string pending;
    bool refused = false;

    // After a refusal the line that was refused may still be pending.
    bool operator==(const Outcome& other) const
    {
        return written == other.written && refused == other.refused && (refused || pending == other.pending);
    }
};

// Feeds the dump in chunks of the given sizes (cycled); refusals of the
// record check end the feed.
template <class LineFilter>
Outcome feed(const LineFilter& filter, const std::string& dump, const std::vector<size_t>& sizes)
{
    std::ostringstream out;
    DataStreamFilter<LineFilter> stream(filter, out, "hash:/fuzz");
    Outcome outcome;
    try {
        size_t next = 0;
        for (size_t start = 0; start < dump.size(); next = (next + 1) % sizes.size()) {
            const size_t length = std::min(sizes[next], dump.size() - start);
            stream.processChunk(std::vector<char>(dump.begin() + start, dump.begin() + start + length));
            start += length;
        }
        outcome.pending = stream.pending;
        stream.finish();
    } catch (const PostfixConfigurationError&) {
        outcome.refused = true;
    }
    outcome.written = out.str();
    return outcome;
}

// The written lines, each checked as one record line.
std::vector<std::string> checkedLines(const std::string& written, const std::string& dump)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < written.size();) {
        const size_t feed = written.find('\n', start);
        require(feed != std::string::npos, "written text does not end with a line feed", dump);
        const std::string line = written.substr(start, feed - start);
        const size_t space = line.find(' ');
        require(space != std::string::npos, "written line without a space", dump);
        try {
            checkRecordForm("hash:/fuzz", line.substr(0, space), line.substr(space + 1));
        } catch (const PostfixConfigurationError&) {
            require(false, "written line is no valid record line", dump);
        }
        lines.push_back(line);
        start = feed + 1;
    }
    return lines;
}

// The keys that the filter changing nothing must keep: of each line (the
// last one also without its line feed, which the reader's finish() takes)
// with a blank and, after it, a character that is neither a blank nor a list
// separator.
std::vector<std::string> keptKeys(const std::string& dump)
{
    std::vector<std::string> keys;
    for (size_t start = 0; start < dump.size();) {
        size_t feed = dump.find('\n', start);
        if (feed == std::string::npos)
            feed = dump.size();
        const std::string line = dump.substr(start, feed - start);
        const size_t blank = line.find_first_of(" \t");
        if (blank != std::string::npos && line.find_first_not_of(" \t\n\v\f\r,", blank) != std::string::npos)
            keys.push_back(line.substr(0, blank));
        start = feed + 1;
    }
    return keys;
}

template <class LineFilter>
void check(const LineFilter& filter, const std::string& dump, unsigned seed, bool changesNothing)
{
    const Outcome whole = feed(filter, dump, {dump.size() + 1});
    std::vector<size_t> sizes;
    for (unsigned i = 0; i < 8; ++i)
        sizes.push_back(1 + (seed * (i + 3) + i) % 19);
    require(feed(filter, dump, sizes) == whole, "chunks of other sizes give another result", dump);
    require(feed(filter, dump, {1}) == whole, "single bytes give another result", dump);

    const std::vector<std::string> lines = checkedLines(whole.written, dump);
    if (whole.refused)
        return;
    const size_t lastFeed = dump.rfind('\n');
    require(whole.pending == (lastFeed == std::string::npos ? dump : dump.substr(lastFeed + 1)),
            "pending is not the text after the last line feed", dump);
    if (changesNothing) {
        std::vector<std::string> keys;
        for (const std::string& line : lines)
            keys.push_back(line.substr(0, line.find(' ')));
        require(keys == keptKeys(dump), "keys lost or added", dump);
    }
}

// The next text ended by a NUL, or the rest.
std::string takeText(const char*& position, const char* end)
{
    const char* start = position;
    while (position < end && *position != '\0')
        ++position;
    std::string text(start, position);
    if (position < end)
        ++position;
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Lines without a blank are reported on std::clog: not wanted here.
    std::clog.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned choice = data[0] % 6;
    const unsigned seed = data[1];
    const char* position = reinterpret_cast<const char*>(data + 2);
    const char* const end = reinterpret_cast<const char*>(data + size);
    const std::string from = takeText(position, end);
    const std::string to = takeText(position, end);
    const std::string dump(position, end);

    switch (choice) {
    case 0:
        check(ElementsFilter<PassThroughElementFilterRef>(PassThroughElementFilterRef()), dump, seed, true);
        break;
    case 1:
        check(ElementsFilter<ReplaceElementFilterRef>(ReplaceElementFilterRef(from, to)), dump, seed, false);
        break;
    case 2:
        check(ElementsFilter<NotInDomainFilter>(NotInDomainFilter(from, seed % 2 == 0)), dump, seed, false);
        break;
    case 3:
        check(ElementsFilter<ReplaceDomainPart>(ReplaceDomainPart(from, to, seed % 2 == 0)), dump, seed, false);
        break;
    case 4:
        check(KeyValueFilter<ReplaceDomainPart, ReplaceDomainPath>(ReplaceDomainPart(from, to, seed % 2 == 0),
                                                                  ReplaceDomainPath(from, to)),
              dump, seed, false);
        break;
    default:
        check(KeyValueFilter<ReplaceDomainPart, PassThroughElementFilterRef>(
                  ReplaceDomainPart(from, to, true), PassThroughElementFilterRef()),
              dump, seed, false);
        break;
    }
    return 0;
}
