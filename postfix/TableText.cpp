#include "postfix/TableText.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "foundation/errors/PostfixErrors.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

// The bytes that end a key (white space and NUL) or a value (line breaks
// and NUL) on postmap's way, as a table of flags: every record of a table
// passes here, and a look-up per byte is several times faster than a search
// for any of a set of bytes.
enum : unsigned char { kEndsKey = 1, kEndsValue = 2 };

struct Breaks {
    unsigned char of[256] = {};
    Breaks()
    {
        for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r', '\0'})
            of[c] |= kEndsKey;
        for (unsigned char c : {'\r', '\n', '\0'})
            of[c] |= kEndsValue;
    }
};

const Breaks kBreaks;

// Every byte that ends a key is below ' ' + 1, and every one that ends a
// value below '\r' + 1.
unsigned char breaksBelow(unsigned char which)
{
    return which == kEndsKey ? ' ' + 1 : '\r' + 1;
}

// Whether some byte of the word is below limit (at most 128): the word less
// limit in every byte borrows into the top bit of a byte below it, and a
// byte of 128 or more, whose top bit is set already, is ruled out by the
// word's complement. A borrow can mark a byte above a marked one too, but
// no word without a byte below limit is marked.
bool holdsByteBelow(std::uint64_t word, unsigned char limit)
{
    const std::uint64_t ones = 0x0101010101010101u;
    return ((word - ones * limit) & ~word & ones * 0x80u) != 0;
}

bool holdsBreak(std::string_view text, unsigned char which)
{
    // A text of a word or more is looked at eight bytes at a time, its last
    // word overlapping the one before: when no word holds a byte below
    // every break's limit, which record texts seldom have, none is a break.
    // Otherwise, and for shorter texts, byte by byte.
    const std::size_t wordSize = sizeof(std::uint64_t);
    if (text.size() >= wordSize) {
        const unsigned char limit = breaksBelow(which);
        const auto wordAt = [&text](std::size_t at) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, sizeof word);
            return word;
        };
        bool marked = holdsByteBelow(wordAt(text.size() - wordSize), limit);
        for (std::size_t at = 0; at + wordSize <= text.size(); at += wordSize)
            marked = marked || holdsByteBelow(wordAt(at), limit);
        if (!marked)
            return false;
    }
    for (unsigned char c : text)
        if (kBreaks.of[c] & which)
            return true;
    return false;
}

}  // namespace

std::string tableTextPath(const std::string& tableSpec)
{
    const std::string::size_type colon = tableSpec.find(':');
    return colon == std::string::npos ? tableSpec : tableSpec.substr(colon + 1);
}

bool tableDatabaseMissing(const std::string& tableSpec)
{
    if (tableSpec.compare(0, 5, "hash:") != 0 && tableSpec.compare(0, 6, "btree:") != 0)
        return false;
    struct stat info;
    return ::lstat((tableTextPath(tableSpec) + ".db").c_str(), &info) != 0 && errno == ENOENT;
}

void checkKeyForm(const std::string& tableSpec, std::string_view key)
{
    if (key.empty() || holdsBreak(key, kEndsKey))
        throw PostfixConfigurationError("invalid key for table " + tableSpec +
                                        ": empty or with white space");
    if (key[0] == '#')
        throw PostfixConfigurationError("invalid key for table " + tableSpec + ": beginning with #");
}

void checkRecordForm(const std::string& tableSpec, std::string_view key, std::string_view value)
{
    checkKeyForm(tableSpec, key);
    if (holdsBreak(value, kEndsValue))
        throw PostfixConfigurationError("invalid value for table " + tableSpec +
                                        ": with a line break");
}

void appendRecordLine(std::vector<char>& buffer, const std::string& tableSpec, const std::string& key,
                      const std::string& value)
{
    checkRecordForm(tableSpec, key, value);
    buffer.insert(buffer.end(), key.begin(), key.end());
    buffer.push_back(' ');
    buffer.insert(buffer.end(), value.begin(), value.end());
    buffer.push_back('\n');
}

void appendKeyLine(std::vector<char>& buffer, const std::string& tableSpec, const std::string& key)
{
    checkKeyForm(tableSpec, key);
    buffer.insert(buffer.end(), key.begin(), key.end());
    buffer.push_back('\n');
}

void writeRecordLine(std::ostream& out, const std::string& tableSpec, const std::string& key,
                     const std::string& value)
{
    checkRecordForm(tableSpec, key, value);
    writeCheckedRecordLine(out, key, value);
}

void writeCheckedRecordLine(std::ostream& out, const std::string& key, const std::string& value)
{
    out.write(key.data(), static_cast<std::streamsize>(key.size()));
    out.put(' ');
    out.write(value.data(), static_cast<std::streamsize>(value.size()));
    out.put('\n');
}

namespace {

const std::string::size_type kRecordLinesPiece = 65536;

}  // namespace

void CheckedRecordLines::add(const std::string& key, const std::string& value)
{
    pending_.append(key).append(1, ' ').append(value).append(1, '\n');
    if (pending_.size() >= kRecordLinesPiece) {
        out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
        pending_.clear();
    }
}

void CheckedRecordLines::finish()
{
    out_.write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
}

void writeJoinedRecordLine(std::ostream& out, const std::string& tableSpec, const std::string& line)
{
    const std::string::size_type space = line.find(' ');
    const std::string::size_type valueStart = space == std::string::npos ? line.size() : space + 1;
    checkRecordForm(tableSpec, line.substr(0, space), line.substr(valueStart));
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
    out.put('\n');
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
