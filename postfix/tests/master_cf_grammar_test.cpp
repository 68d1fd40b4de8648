// Service records and their service lines, the content of one master.cf file
// and its operations, and the grammar that reads the file format, run over
// texts in memory.

#include <climits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "postfix/MasterCfModule.h"
#include "postfix/MasterCfWriter.h"
#include "postfix/tests/master_cf_test_support.h"

namespace {

using namespace halvo::mail::postfix;
using master_cf_test::contentText;
using master_cf_test::parseText;
using master_cf_test::recordText;

// Checks how service records turn into master.cf lines, how parsed content is searched, edited and
// written out, and which texts the grammar takes or refuses. Content is an ordered row of line
// elements plus records keyed by name and type, so the tests look at both: contentText prints the
// elements in order, marked entry or raw, with a record's values beside its text, while
// writtenText gives what the writer emits. This helper sets name, type and command alone; the
// other fields keep the defaults of MasterCfModule, and a case overrides those it is about. The
// tests share no content, so their order does not matter.
MasterCfModule record(const std::string& name, ModuleType type, std::vector<std::string> command)
{
    MasterCfModule result;
    result.name = name;
    result.type = type;
    result.command = std::move(command);
    return result;
}

std::string writtenText(const MasterCfContent& content)
{
    std::ostringstream out;
    writeMasterCfText(out, content);
    return out.str();
}

// Filled by brace lists in member order. The line is both the output expected for the record and
// the input that is parsed back.
struct LineCase {
    const char* what;
    MasterCfModule record;
    std::string line;
};

// Starts from a record with nothing but defaults: unset flags and numbers print as "-", except
// chroot, which prints as "n". Later cases differ from that line only in the columns they set.
std::vector<LineCase> lineCases()
{
    std::vector<LineCase> cases;
    cases.push_back({"defaults", record("x", MODULE_INET, {"cmd"}), "x inet - - n - - cmd"});

    // The option and its setting are one command element here. The service line joins elements
    // with a blank, so reading it back yields two words, "-o" and the setting; the line survives
    // the round trip, the split into elements does not.
    MasterCfModule smtps = record("smtps", MODULE_INET, {"smtpd", "-o smtpd_tls_wrappermode=yes"});
    smtps.privateFlag = false;
    cases.push_back({"element of two words", smtps, "smtps inet n - n - - smtpd -o smtpd_tls_wrappermode=yes"});

    MasterCfModule tlsmgr = record("tlsmgr", MODULE_UNIX, {"tlsmgr"});
    tlsmgr.chrootFlag = true;
    tlsmgr.wakeup = 1000;
    // The mark prints as a "?" directly after the number, so 1000 becomes "1000?".
    tlsmgr.wakeupMark = true;
    tlsmgr.maxproc = 1;
    cases.push_back({"marked wakeup", tlsmgr, "tlsmgr unix - - y 1000? 1 tlsmgr"});

    // Zero is a value of its own and must not print like an unset number: -1 gives "-", 0 gives
    // "0". In the same way a false unprivFlag gives "n", where an unset one gives "-".
    MasterCfModule zero = record("zero", MODULE_FIFO, {"pickup"});
    zero.privateFlag = true;
    zero.unprivFlag = false;
    zero.wakeup = 0;
    zero.maxproc = 0;
    cases.push_back({"zero numbers", zero, "zero fifo y n n 0 0 pickup"});

    MasterCfModule wide = record("post.log_1:x", MODULE_UNIX_DGRAM, {"postlogd", "-v"});
    // The columns are unsigned 32-bit numbers held in signed fields. INT32_MIN prints as
    // 2147483648, and -2 as 4294967296 - 2 = 4294967294. Only -1 is taken out of this range, to
    // mean "-".
    wide.wakeup = INT32_MIN;
    wide.maxproc = -2;
    cases.push_back({"numbers beyond the signed range", wide,
                     "post.log_1:x unix-dgram - - n 2147483648 4294967294 postlogd -v"});

    // Every form Postfix's own reader takes: any run of non-blank bytes.
    cases.push_back({"bracketed address and port", record("[::1]:10026", MODULE_INET, {"smtpd"}),
                     "[::1]:10026 inet - - n - - smtpd"});
    cases.push_back({"capitals", record("Relay2", MODULE_UNIX, {"smtp"}), "Relay2 unix - - n - - smtp"});
    // The word "#c" reads back as a word because a # makes a comment only as the first non-blank
    // character of a line.
    cases.push_back({"8-bit bytes and a # inside words",
                     record("pipe\xc3\xbc", MODULE_UNIX, {"pipe", "argv=/opt/\xc3\xbcn\xc3\xaf/bin", "a#b", "#c"}),
                     "pipe\xc3\xbc unix - - n - - pipe argv=/opt/\xc3\xbcn\xc3\xaf/bin a#b #c"});
    return cases;
}

TEST(MasterCfServiceLine, WritesEveryColumnAndReadsBackAsTheSameLine)
{
    for (const LineCase& c : lineCases()) {
        EXPECT_EQ(c.line, masterCfServiceLine(c.record)) << c.what;

        MasterCfContent content;
        ASSERT_TRUE(parseText(c.line, content)) << c.what;
        // Must stop the test on failure, since the next step dereferences begin(), which an empty
        // container does not allow.
        ASSERT_EQ(1u, content.modules.size()) << c.what;
        const MasterCfModule& read = content.modules.begin()->second;
        // The expected values come from the record just read, not from c.record, whose elements
        // may hold two words. What is pinned down is that the whole line became one entry with its
        // text unchanged, and then that this record gives the same line again.
        EXPECT_EQ("entry " + recordText(read) + ": " + c.line + "\n", contentText(content)) << c.what;
        EXPECT_EQ(c.line, masterCfServiceLine(read)) << c.what;
    }
}

TEST(MasterCfServiceLine, MarkWithoutWakeupIsNotWritten)
{
    // wakeup keeps its default -1, so the column is "-". Writing the mark as well would give "-?",
    // a form the grammar refuses.
    MasterCfModule marked = record("x", MODULE_INET, {"cmd"});
    marked.wakeupMark = true;
    EXPECT_EQ("x inet - - n - - cmd", masterCfServiceLine(marked));
}

// A NUL byte ends what() early, so only the refusal itself is compared.
TEST(MasterCfServiceLine, RefusesANulByteInANameOrAWord)
{
    // The explicit length keeps all three bytes; without it the string would end at the NUL and be
    // just "a".
    const std::string nul("a\0b", 3);
    for (const MasterCfModule& refused : {record(nul, MODULE_INET, {"cmd"}), record("x", MODULE_INET, {nul})})
        EXPECT_THROW(masterCfServiceLine(refused), PostfixConfigurationError) << refused.name;
}

// The line has no quoting, so a name or word that the grammar would take differently has to be
// refused. A leading # would turn the entry into a comment, a blank in a name would shift the
// columns, and a line feed inside a word could start a second entry. Blanks inside a word are
// accepted, but an empty or all-blank word is not.
TEST(MasterCfServiceLine, RefusesWhatWouldNotReadBackAsOneEntry)
{
    struct Case {
        MasterCfModule record;
        std::string message;
    };
    const std::vector<Case> cases = {
        {record("", MODULE_INET, {"cmd"}), "invalid master.cf service name \"\""},
        {record("#x", MODULE_INET, {"cmd"}), "invalid master.cf service name \"#x\""},
        {record("a\tb", MODULE_INET, {"cmd"}), "invalid master.cf service name \"a\tb\""},
        {record("a\rb", MODULE_INET, {"cmd"}), "invalid master.cf service name \"a\rb\""},
        {record("a b", MODULE_INET, {"cmd"}), "invalid master.cf service name \"a b\""},
        {record("a\nb", MODULE_INET, {"cmd"}), "invalid master.cf service name \"a\nb\""},
        {record("x", MODULE_INET, {}), "master.cf service x has no command"},
        {record("x", MODULE_INET, {"cmd", ""}), "invalid command word \"\" in master.cf service x"},
        {record("x", MODULE_INET, {" \t "}), "invalid command word \" \t \" in master.cf service x"},
        {record("x", MODULE_INET, {"-o a=b\nevil unix - - n - - pipe"}),
         "invalid command word \"-o a=b\nevil unix - - n - - pipe\" in master.cf service x"},
        {record("x", MODULE_INET, {"a\rb"}), "invalid command word \"a\rb\" in master.cf service x"},
        {record("x", static_cast<ModuleType>(7), {"cmd"}), "invalid master.cf service type 7"},
    };
    for (const Case& c : cases) {
        try {
            masterCfServiceLine(c.record);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const PostfixConfigurationError& e) {
            // One side is a std::string, so the texts are compared and not the pointers.
            EXPECT_EQ(c.message, e.what());
        }
    }
}

// Parses into five elements: the comment, smtp, the empty line, the second comment and relay with
// its continuation line, followed by a sixth, empty one for what comes after the final line feed.
const char kTwoEntries[] =
    "# head\n"
    "smtp inet n - y - - smtpd\n"
    "\n"
    "# relay\n"
    "relay unix - - n - - smtp\n"
    "  -o a=b\n";

TEST(MasterCfContentOperations, FindRemoveAndInsertByNameAndType)
{
    MasterCfContent content;
    ASSERT_TRUE(parseText(kTwoEntries, content));

    // The result pairs the record with the entry's text. The record has the continuation line
    // split into words, while the text keeps its line feed and indentation, which lets an entry be
    // moved without being reformatted.
    const auto found = content.findModule("relay", MODULE_UNIX);
    EXPECT_EQ("relay/unix - - n -1 -1 [smtp|-o|a=b]", recordText(found.first));
    EXPECT_EQ("relay unix - - n - - smtp\n  -o a=b", found.second);
    try {
        // smtp is present as inet only, so this shows that the type is part of the key. The
        // message names the service without its type.
        content.findModule("smtp", MODULE_UNIX);
        ADD_FAILURE() << "smtp/unix found";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string("no such module smtp"), e.what());
    }

    // Removal takes the entry only: the comment above it and the blank lines stay.
    EXPECT_TRUE(content.removeModule("relay", MODULE_UNIX));
    const std::string afterRemoval =
        "raw # head\n"
        "entry smtp/inet n - y -1 -1 [smtpd]: smtp inet n - y - - smtpd\n"
        "raw \n"
        "raw # relay\n"
        "raw \n";
    EXPECT_EQ(afterRemoval, contentText(content));
    // Removing an absent key returns false and must leave the elements untouched, whether the name
    // is gone or exists only with another type.
    EXPECT_FALSE(content.removeModule("relay", MODULE_UNIX));
    EXPECT_FALSE(content.removeModule("smtp", MODULE_UNIX));
    EXPECT_EQ(afterRemoval, contentText(content));

    // A present key keeps its place; a new one goes after the last element
    // that is not empty, before the empty one of the final line feed.
    MasterCfModule smtp = record("smtp", MODULE_INET, {"smtpd", "-o x=y"});
    // Both the record and the text are replaced: the old line had "y" for chroot, the new one has
    // "n" and an added option.
    content.insertModule(smtp, masterCfServiceLine(smtp));
    MasterCfModule submission = record("submission", MODULE_INET, {"smtpd"});
    content.insertModule(submission, masterCfServiceLine(submission));
    EXPECT_EQ("raw # head\n"
              "entry smtp/inet - - n -1 -1 [smtpd|-o x=y]: smtp inet - - n - - smtpd -o x=y\n"
              "raw \n"
              "raw # relay\n"
              "entry submission/inet - - n -1 -1 [smtpd]: submission inet - - n - - smtpd\n"
              "raw \n",
              contentText(content));
    // Each element is written with a line feed after it, so the empty last element is left out;
    // otherwise the file would gain a blank line.
    EXPECT_EQ("# head\n"
              "smtp inet - - n - - smtpd -o x=y\n"
              "\n"
              "# relay\n"
              "submission inet - - n - - smtpd\n",
              writtenText(content));
}

TEST(MasterCfContentOperations, NewEntryFollowsALastLineWithoutLineFeedDirectly)
{
    MasterCfContent content;
    // Without a final line feed there is no empty last element, so the new entry goes to the very
    // end. The writer supplies the line feed that the comment lacked.
    ASSERT_TRUE(parseText("# only a comment", content));
    MasterCfModule smtp = record("smtp", MODULE_INET, {"smtpd"});
    content.insertModule(smtp, masterCfServiceLine(smtp));
    EXPECT_EQ("# only a comment\nsmtp inet - - n - - smtpd\n", writtenText(content));
}

TEST(MasterCfContentText, DropsEmptyElementsAtTheEndOnly)
{
    struct Case {
        std::vector<std::string> lines;
        std::string text;
    };
    // Empty elements at the end are dropped only when something that is not empty precedes them:
    // "a", "", "", "b", "", "", "" loses the last three, but three empty elements alone still give
    // three line feeds. An element of blanks counts as not empty.
    const std::vector<Case> cases = {
        {{"a", "b", ""}, "a\nb\n"},
        {{"a", "", "", "b", "", "", ""}, "a\n\n\nb\n"},
        {{"", "", ""}, "\n\n\n"},
        {{}, ""},
        {{"x inet - - n - - p\n\n  # c\n  q", "c\r", "  "}, "x inet - - n - - p\n\n  # c\n  q\nc\r\n  \n"},
    };
    for (const Case& c : cases) {
        MasterCfContent content;
        // Sets the elements without parsing and leaves modules empty, so the text expected here
        // comes from lines alone.
        content.lines.assign(c.lines.begin(), c.lines.end());
        EXPECT_EQ(c.text, writtenText(content));
    }
}

TEST(MasterCfGrammar, ReadsEveryLineFormIntoElementsAndRecords)
{
    struct Case {
        const char* what;
        std::string text;
        std::string content;
    };
    // An indented line continues an entry only if it holds words; blank and comment lines before
    // it are then drawn into the entry, while those with no such line after them become raw
    // elements. Columns need no blanks between them where a token ends by itself: "inetn-n12?0"
    // reads as inet, n, -, n, 12?, 0. Numbers wrap into signed fields, so 4294967295 shows as -1
    // and 2147483648 as -2147483648, though the entry's text keeps the digits as written.
    const std::vector<Case> cases = {
        {"one line feed", "\n", "raw \nraw \n"},
        {"blank and comment lines keep their blanks", "  \n\t# note\n#\n",
         "raw   \nraw \t# note\nraw #\nraw \n"},
        {"continuation with comment lines and a blank line inside",
         "relay unix - - n - - smtp\n\n  # inner\n# outer\n\t-o a=b  \n#after\n",
         "entry relay/unix - - n -1 -1 [smtp|-o|a=b]: relay unix - - n - - smtp\\n\\n  # inner\\n# outer\\n\t-o a=b  \n"
         "raw #after\nraw \n"},
        {"# inside a line is a word character, as Postfix reads it",
         "relay unix - - n - - smtp # first\n  -o a=b\n",
         "entry relay/unix - - n -1 -1 [smtp|#|first|-o|a=b]: relay unix - - n - - smtp # first\\n  -o a=b\n"
         "raw \n"},
        {"carriage returns are blanks and stay", "smtp inet n - n - - smtpd\r\n# c\r\n",
         "entry smtp/inet n - n -1 -1 [smtpd]: smtp inet n - n - - smtpd\\r\nraw # c\\r\nraw \n"},
        {"tokens that end by themselves may touch", "x inetn-n12?0 cmd",
         "entry x/inet n - n 12? 0 [cmd]: x inetn-n12?0 cmd\n"},
        {"numbers keep their 32 bits",
         "a unix - - n 60? 4294967295 p\nb unix - - n 4294967295? 2147483648 p\nc unix - - n 0 007 p\n",
         "entry a/unix - - n 60? -1 [p]: a unix - - n 60? 4294967295 p\n"
         "entry b/unix - - n -1? -2147483648 [p]: b unix - - n 4294967295? 2147483648 p\n"
         "entry c/unix - - n 0 7 [p]: c unix - - n 0 007 p\n"
         "raw \n"},
        {"# inside a word belongs to the word",
         "x unix - - n - - pipe#flags=R\n  argv=/bin/echo a#b\n",
         "entry x/unix - - n -1 -1 [pipe#flags=R|argv=/bin/echo|a#b]: x unix - - n - - pipe#flags=R\\n  argv=/bin/echo a#b\n"
         "raw \n"},
        {"names and words are any runs of non-blank bytes",
         "[::1]:10026 inet n - n - - smtpd\nRelay2 unix - - n - - smtp\n"
         "u unix - n n - - pipe argv=/opt/\xc3\xbcn\xc3\xaf/bin \x01\n",
         "entry [::1]:10026/inet n - n -1 -1 [smtpd]: [::1]:10026 inet n - n - - smtpd\n"
         "entry Relay2/unix - - n -1 -1 [smtp]: Relay2 unix - - n - - smtp\n"
         "entry u/unix - n n -1 -1 [pipe|argv=/opt/\xc3\xbcn\xc3\xaf/bin|\x01]: u unix - n n - - pipe argv=/opt/\xc3\xbcn\xc3\xaf/bin \x01\n"
         "raw \n"},
        {"an indented comment line ends the file",
         "x inet - - n - - p\n  #c", "entry x/inet - - n -1 -1 [p]: x inet - - n - - p\nraw   #c\n"},
        {"a later entry of the same key replaces the earlier one in its place",
         "a unix - - n - - one\n# mid\na unix y - n - - two\n",
         "entry a/unix y - n -1 -1 [two]: a unix y - n - - two\nraw # mid\nraw \n"},
        {"one name with two types; each entry starts from the defaults",
         "s inet y y y 5? 3 one two\ns unix - - - - - three\n",
         "entry s/inet y y y 5? 3 [one|two]: s inet y y y 5? 3 one two\n"
         "entry s/unix - - n -1 -1 [three]: s unix - - - - - three\nraw \n"},
        {"unix-dgram and fifo", "postlog unix-dgram n - n - 1 postlogd\npickup fifo n - y 60 1 pickup",
         "entry postlog/unix-dgram n - n -1 1 [postlogd]: postlog unix-dgram n - n - 1 postlogd\n"
         "entry pickup/fifo n - y 60 1 [pickup]: pickup fifo n - y 60 1 pickup\n"},
        {"blanks on the last line are no continuation", "x inet - - n - - p\n   ",
         "entry x/inet - - n -1 -1 [p]: x inet - - n - - p\nraw    \n"},
        {"a blank line between two entries stays between them",
         "x inet - - n - - p\n\ny inet - - n - - q\n",
         "entry x/inet - - n -1 -1 [p]: x inet - - n - - p\nraw \nentry y/inet - - n -1 -1 [q]: y inet - - n - - q\n"
         "raw \n"},
        {"an indented comment before the next entry is a line of its own",
         "x inet - - n - - p\n  # c\ny inet - - n - - q",
         "entry x/inet - - n -1 -1 [p]: x inet - - n - - p\nraw   # c\nentry y/inet - - n -1 -1 [q]: y inet - - n - - q\n"},
    };
    for (const Case& c : cases) {
        MasterCfContent content;
        EXPECT_TRUE(parseText(c.text, content)) << c.what;
        EXPECT_EQ(c.content, contentText(content)) << c.what;
    }
}

TEST(MasterCfGrammar, RefusesAFileWithAnyLineOfAnotherForm)
{
    // Each text breaks one rule, such as an unknown type, a mark without a number, 4294967296 (one
    // more than 32 bits hold), a missing command, or an indented line with no entry to continue.
    // The explicit length of 20 takes in the NUL and the line feed after it. The last text shows
    // that good lines do not save a file with one bad line.
    const std::vector<std::string> texts = {
        "x pass - - n - - p\n",
        "x inet a - n - - p\n",
        "x inet - - n ? - p\n",
        "x inet - - n -? - p\n",
        "x inet - - n 4294967296 - p\n",
        "x inet - - n - 4294967296 p\n",
        "x inet - - n - -\n",
        "x inet - - n - -\n  # only a comment follows\n",
        std::string("x inet - - n - - p\0\n", 20),
        "  stray words\n",
        "# fine\n\nbad line\n",
    };
    for (const std::string& text : texts) {
        MasterCfContent content;
        EXPECT_FALSE(parseText(text, content)) << text;
    }
}

}  // namespace
