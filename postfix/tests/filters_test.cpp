/*
 * Tests the filters on strings in memory, from the smallest piece up, without a table or postmap.
 * An element filter gets one key or value element, may change it in place, and returns whether to
 * keep it. A line filter cuts a line into key and value, puts the pieces through its element
 * filters and rebuilds the line; DataStreamFilter cuts chunks of a dump into lines for a line
 * filter. Lines come in with a tab after the key, as in a dump, and go out with a space.
 */
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "postfix/DomainFilters.h"
#include "postfix/FilterTable.h"
#include "postfix/TableFilters.h"

using namespace halvo::mail::postfix;
using namespace halvo::mail::postfix::database;

namespace {

// One call of an element filter: what goes in, the returned verdict, and the string afterwards.
// The result is compared for dropped elements too, so a filter that drops one must leave its text
// alone.
struct ElementCase {
    std::string element;
    bool keep;
    std::string result;
};

// The filter is taken by value so that callers can pass a temporary, and one copy serves all the
// cases of a list. The name appears only in failure messages.
template <class Filter>
void expectElements(Filter filter, const std::vector<ElementCase>& cases, const char* name)
{
    for (const ElementCase& c : cases) {
        // The filter works in place, so it gets a copy and c.element stays as it was for the
        // messages.
        std::string element = c.element;
        EXPECT_EQ(c.keep, filter(element)) << name << ": " << c.element;
        EXPECT_EQ(c.result, element) << name << ": " << c.element;
    }
}

TEST(ElementFilterTest, NotInDomainDropsTheDomainsOwnElementsOnly)
{
    const std::string domain = "example.com";
    expectElements(NotInDomainFilter(domain, false),
                   {{"example.com", false, "example.com"},
                    {"@example.com", false, "@example.com"},
                    {"anna@example.com", false, "anna@example.com"},
                    {"anna@sub.example.com", true, "anna@sub.example.com"},
                    {"anna@myexample.com", true, "anna@myexample.com"},
                    {"Anna@Example.COM", false, "Anna@Example.COM"},
                    {"EXAMPLE.com", false, "EXAMPLE.com"},
                    {"anna@myExample.com", true, "anna@myExample.com"},
                    {"example.com.org", true, "example.com.org"},
                    {"", true, ""}},
                   "without subdomains");
    // With true a dot before the domain is a border too, so "sub.example.com" now matches, while
    // "myexample.com" still has no border in front of the name.
    expectElements(NotInDomainFilter(domain, true),
                   {{"anna@sub.example.com", false, "anna@sub.example.com"},
                    {"sub.example.com", false, "sub.example.com"},
                    {"anna@myexample.com", true, "anna@myexample.com"}},
                   "with subdomains");
}

TEST(ElementFilterTest, ReplacementsTouchOnlyWholeNamesAndLeadingDirectories)
{
    const std::string from = "example.com", to = "example.org";
    expectElements(ReplaceDomainPart(from, to, false),
                   {{"example.com", true, "example.org"},
                    {"@example.com", true, "@example.org"},
                    {"anna@example.com", true, "anna@example.org"},
                    {"anna@sub.example.com", true, "anna@sub.example.com"},
                    {"anna@myexample.com", true, "anna@myexample.com"},
                    {"example.com/anna/Maildir/", true, "example.com/anna/Maildir/"},
                    {"Anna@Example.COM", true, "Anna@example.org"},
                    {"Example.COM", true, "example.org"}},
                   "domain part");
    // The subdomain's own label stays: "sub.example.com" becomes "sub.example.org".
    expectElements(ReplaceDomainPart(from, to, true),
                   {{"anna@sub.example.com", true, "anna@sub.example.org"},
                    {"anna@myexample.com", true, "anna@myexample.com"}},
                   "domain part with subdomains");
    // The domain must be the first directory and end at a slash or at the end of the element.
    // "example.community/" only begins with the same letters, and in "other/example.com/" the name
    // comes second.
    expectElements(ReplaceDomainPath(from, to),
                   {{"example.com/anna/Maildir/", true, "example.org/anna/Maildir/"},
                    {"example.com", true, "example.org"},
                    {"example.community/anna/Maildir/", true, "example.community/anna/Maildir/"},
                    {"other/example.com/", true, "other/example.com/"},
                    {"Example.COM/anna/Maildir/", true, "example.org/anna/Maildir/"}},
                   "domain path");
    // The element must equal the old text, with at most one slash after it, which is kept. Two
    // slashes or a further directory make it another element.
    expectElements(ReplaceElementFilterRef(from, to),
                   {{"example.com", true, "example.org"},
                    {"example.com/", true, "example.org/"},
                    {"anna@example.com", true, "anna@example.com"},
                    {"example.com/anna", true, "example.com/anna"},
                    {"example.com//", true, "example.com//"},
                    {"Example.COM", true, "example.org"},
                    {"EXAMPLE.com/", true, "example.org/"}},
                   "whole element");
    expectElements(PassThroughElementFilterRef(), {{"anna@example.com", true, "anna@example.com"}, {"", true, ""}},
                   "pass-through");
}

TEST(ValueListFilterTest, SeparatorsAreCommasAndAsciiWhiteSpace)
{
    const char separators[] = {',', ' ', '\t', '\n', '\v', '\f', '\r'};
    for (char c : separators)
        EXPECT_TRUE(ValueListFilter<PassThroughElementFilterRef>::isListSep(c)) << int(c);
    // The last two bytes are blanks in Latin-1 but can be part of a letter in UTF-8, so a test
    // that follows the locale could cut a name in two there.
    const char others[] = {'a', ';', '@', '/', '\0', '\x85', '\xa0'};
    // The character is printed as a number, since several of these would not show in a message.
    for (char c : others)
        EXPECT_FALSE(ValueListFilter<PassThroughElementFilterRef>::isListSep(c)) << int(c);
}

struct LineCase {
    std::string line;
    bool keep;
    std::string result;  // the line as left when kept
};

// Line filters are called through filterLine, not as functions, hence this second helper. One
// filter object takes all the lines in turn, so nothing of a line may carry over to the next.
template <class LineFilter>
void expectLines(LineFilter filter, const std::vector<LineCase>& cases)
{
    for (const LineCase& c : cases) {
        std::string line = c.line;
        const bool keep = filter.filterLine(line);
        EXPECT_EQ(c.keep, keep) << c.line;
        // What a dropped line holds afterwards is left open, so the cases give an empty result for
        // it and it is not compared.
        if (c.keep) {
            EXPECT_EQ(c.result, line) << c.line;
        }
    }
}

// Captures std::clog while it lives.
class ClogCapture {
public:
    // rdbuf with an argument installs the new buffer and returns the old one, so a single call
    // both redirects the stream and saves what the destructor needs.
    ClogCapture() : saved_(std::clog.rdbuf(text_.rdbuf())) {}
    // The body of a destructor runs before the members are destroyed, so std::clog has its old
    // buffer back before text_ goes.
    ~ClogCapture() { std::clog.rdbuf(saved_); }
    std::string text() const { return text_.str(); }

private:
    // This must stay declared before saved_: members are initialised in order of declaration, and
    // the initialiser of saved_ already uses this stream's buffer.
    std::ostringstream text_;
    std::streambuf* saved_;
};

TEST(LineFilterTest, ElementsFilterRulesOnTheKeyAndEveryValueElement)
{
    const std::string domain = "example.com";
    ClogCapture clog;
    // The key is ruled on first in effect: one in the domain drops the line even if its value lies
    // outside. A value goes element by element, and the line goes with the last of them. Runs of
    // blanks and commas count as one separator, and those at the end leave no empty element.
    expectLines(ElementsFilter<NotInDomainFilter>(NotInDomainFilter(domain, false)),
                {{"example.com\t1", false, ""},
                 {"@example.com\tcatch@example.org", false, ""},
                 {"anna@example.com\tanna@example.org", false, ""},
                 {"list@example.org\tanna@example.com, bob@example.org", true, "list@example.org bob@example.org"},
                 {"list@example.org\tanna@example.com,bob@example.com", false, ""},
                 {"list@example.org\tanna@example.org  bob@example.org,carl@example.org \t", true,
                  "list@example.org anna@example.org, bob@example.org, carl@example.org"},
                 {"list@example.org \t anna@example.org , bob@example.org", true,
                  "list@example.org anna@example.org, bob@example.org"},
                 {"key@example.org \t ", false, ""},
                 {"nokey", false, ""},
                 {"", false, ""}});
    // Only lines without a separator after the key are reported. A key with a blank value is
    // dropped without a word, as are the lines the filter rejects.
    EXPECT_EQ("invalid key/value 'nokey'\ninvalid key/value ''\n", clog.text());
}

TEST(LineFilterTest, KeyValueFilterTakesTheValueTextAsOneElement)
{
    const std::string from = "example.com", to = "example.org";
    const std::string domain = "example.com";
    ClogCapture clog;
    expectLines(KeyValueFilter<ReplaceDomainPart, ReplaceDomainPath>(ReplaceDomainPart(from, to, false),
                                                                      ReplaceDomainPath(from, to)),
                {{"anna@example.com\texample.com/anna/Maildir/", true, "anna@example.org example.org/anna/Maildir/"},
                 {"anna@example.net\texample.net/anna/Maildir/", true, "anna@example.net example.net/anna/Maildir/"}});
    // Blanks at the end of the value are cut off, but those inside it stay, since nothing splits
    // it. After that cut the value of "k\t " is empty, which drops the line.
    expectLines(KeyValueFilter<PassThroughElementFilterRef, PassThroughElementFilterRef>(
                    PassThroughElementFilterRef(), PassThroughElementFilterRef()),
                {{"k\ta,  b ,c  ", true, "k a,  b ,c"}, {"k\t ", false, ""}, {"k", false, ""}});
    // A value or a key that its filter drops drops the line.
    expectLines(KeyValueFilter<PassThroughElementFilterRef, NotInDomainFilter>(PassThroughElementFilterRef(),
                                                                               NotInDomainFilter(domain, false)),
                {{"k\texample.com", false, ""}, {"k\tanna@example.com", false, ""}, {"k\texample.org", true,
                                                                                        "k example.org"}});
    // The value "x" would pass, so the key's verdict alone drops this line.
    expectLines(KeyValueFilter<NotInDomainFilter, PassThroughElementFilterRef>(NotInDomainFilter(domain, false),
                                                                               PassThroughElementFilterRef()),
                {{"anna@example.com\tx", false, ""}});
    // One message from all four calls: it comes from the line "k", which has no separator.
    EXPECT_EQ("invalid key/value 'k'\n", clog.text());
}

TEST(DataStreamFilterTest, ChunksAreCutIntoWholeLines)
{
    typedef ElementsFilter<PassThroughElementFilterRef> PassThroughLines;
    // The same text whole, cut inside a value, and cut around the tab and the line feed. In the
    // third, "a" and "\t1" have to wait until the chunk "\n" completes the line.
    const std::vector<std::vector<std::string>> chunkings = {
        {"a\t1\nb\t2,3\nc\t4"},
        {"a\t1\nb\t2", ",3\nc\t4"},
        {"a", "\t1", "\n", "b\t2,3", "\nc\t4"},
    };
    for (const auto& chunks : chunkings) {
        std::ostringstream out;
        DataStreamFilter<PassThroughLines> stream(PassThroughLines(PassThroughElementFilterRef()), out, "hash:/t");
        for (const std::string& chunk : chunks)
            stream.processChunk(std::vector<char>(chunk.begin(), chunk.end()));
        EXPECT_EQ("a 1\nb 2, 3\n", out.str()) << chunks.size();
        // The last line has no line feed, so it waits unfiltered, still with its tab. finish() is
        // not called here, which is why it is not in the output.
        EXPECT_EQ("c\t4", stream.pending) << chunks.size();
    }
}

// Found by the dump-reader fuzz target: a dump line that begins with a blank
// has no key, and postmap would have joined its value to the record before.
TEST(DataStreamFilterTest, LineWithoutKeyIsRefusedAndNothingOfItWritten)
{
    typedef ElementsFilter<PassThroughElementFilterRef> PassThroughLines;
    // The last dump ends without a line feed, so its bad line is still pending after processChunk
    // and is only reached by finish().
    for (const std::string dump : {" value\n", "\tvalue\n", "a\t1\n value"}) {
        std::ostringstream out;
        DataStreamFilter<PassThroughLines> stream(PassThroughLines(PassThroughElementFilterRef()), out, "hash:/t");
        std::string refusal;
        try {
            stream.processChunk(std::vector<char>(dump.begin(), dump.end()));
            stream.finish();
        } catch (const PostfixConfigurationError& e) {
            refusal = e.what();
        }
        EXPECT_EQ("invalid key for table hash:/t: empty or with white space", refusal) << dump;
        // The good line before the refused one has already been written and is not taken back, so
        // a refusal does not mean that the output is empty.
        EXPECT_EQ(dump[0] == 'a' ? "a 1\n" : "", out.str()) << dump;
    }
}

}  // namespace
