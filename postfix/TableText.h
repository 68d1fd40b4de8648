#ifndef HALVO_POSTFIX_TABLETEXT_H
#define HALVO_POSTFIX_TABLETEXT_H

// The text form of a lookup table as postmap reads it: the path of the text
// source beside the database, and the record lines "key value\n" (or key
// lines "key\n" for removals), written without quoting or escaping.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace halvo {
namespace mail {
namespace postfix {

// The part of a table spec ("hash:/path") after its first colon, or the whole
// spec when it has none. postmap builds the database beside this path, and
// whole and filtered rewrites lock the table under this name.
std::string tableTextPath(const std::string& tableSpec);

// Whether the table is a hash or btree table whose database file (the text
// path followed by ".db") is not there; a name of any kind at that path,
// a link among them, counts as there. false for every other map type.
bool tableDatabaseMissing(const std::string& tableSpec);

// A record line carries a key and a value as one postmap record only when the
// key is not empty, holds no white space (postmap ends the key at any of
// space, tab, line feed, vertical tab, form feed, carriage return, and takes a
// line that begins with white space as the continuation of the record before
// it) and no NUL (which would end it on its way to postmap), and does not
// begin with "#" (postmap reads such a line as a comment and drops it, so the
// record would be lost while the operation succeeds); and the value holds no
// carriage return, line feed or NUL. Anything else could change, lose or add
// other records, so it is refused with PostfixConfigurationError naming the
// table. This is the one rule for every text that reaches postmap.
void checkRecordForm(const std::string& tableSpec, std::string_view key, std::string_view value);
void checkKeyForm(const std::string& tableSpec, std::string_view key);

template <class Iterator>
void checkRecordsForm(const std::string& tableSpec, Iterator first, Iterator last)
{
    for (; first != last; ++first)
        checkRecordForm(tableSpec, first->first, first->second);
}

template <class Iterator>
void checkKeysForm(const std::string& tableSpec, Iterator first, Iterator last)
{
    for (; first != last; ++first)
        checkKeyForm(tableSpec, *first);
}

// The writers of table text: each checks its record or key with the rule
// above before it writes anything, so no path can hand postmap a line that is
// not exactly one record. Operations that must refuse a whole range before
// they run anything check the range first as well.
void appendRecordLine(std::vector<char>& buffer, const std::string& tableSpec, const std::string& key,
                      const std::string& value);
void appendKeyLine(std::vector<char>& buffer, const std::string& tableSpec, const std::string& key);
void writeRecordLine(std::ostream& out, const std::string& tableSpec, const std::string& key,
                     const std::string& value);
// writeRecordLine of a record already checked with the rule above (a writer
// that checks its whole range first).
void writeCheckedRecordLine(std::ostream& out, const std::string& key, const std::string& value);

// writeCheckedRecordLine for many records: the lines are gathered and handed
// to the stream in pieces of some 64 KiB, which writes a table of many
// records several times faster than line by line. finish() writes what is
// left; what was not finished is dropped.
class CheckedRecordLines {
public:
    explicit CheckedRecordLines(std::ostream& out) : out_(out) {}
    void add(const std::string& key, const std::string& value);
    void finish();

private:
    std::ostream& out_;
    std::string pending_;
};

// A record already joined into one line (the output of a table filter): the
// key is what precedes the first space, the value all that follows it, as
// postmap reads the line. The line is written unchanged, with a line feed.
void writeJoinedRecordLine(std::ostream& out, const std::string& tableSpec, const std::string& line);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
