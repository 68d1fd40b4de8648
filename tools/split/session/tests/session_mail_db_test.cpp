// The session mail data in the process: documents read into the record
// (codes, logged lines, unit conversions, folded names), the lookups over
// it, the record filled from options and builders, and the library's
// panel-data seam answering from it.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/panel_data_seam.h"
#include "foundation/syslib/panel_db.h"
#include "foundation/syslib/str_util.h"
#include "tools/split/session/SessionMailData.h"
#include "tools/split/session/SessionMailDb.h"

namespace {

using namespace halvo::mail::mxadm_commands;

// Filled by recordLog and emptied in SetUp. Tests compare the entire vector, so an unexpected
// extra line fails them just as a missing one does. A test that checks several steps clears it in
// between.
std::vector<std::string> logged;

// Has the variadic signature of halvo_log so that the fixture can install it in that pointer. The
// priority becomes a text prefix, which lets one string comparison check both the level and the
// wording. vsnprintf cuts a line longer than 2047 characters instead of overrunning the buffer.
void recordLog(int priority, const char* format, ...) {
    char text[2048];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    logged.push_back((priority == LOG_ERR ? "error: " : priority == LOG_WARNING ? "warning: " : "other: ") +
                     std::string(text));
}

// A document in a file read through the stream, without the probe.
int readDocument(const std::string& text) {
    // A real FILE is needed because session_mail_db_read takes a stream. A setup failure returns
    // 1000, which lies outside the reader's results (0, -1 to -3 and the JSON codes 2 to 24), so
    // it can't pass for an expected code.
    FILE* stream = tmpfile();
    if (stream == nullptr || fwrite(text.data(), 1, text.size(), stream) != text.size())
        return 1000;
    // Besides going back to the start, this is the repositioning that C requires between writing
    // to a stream and reading from it.
    rewind(stream);
    const int result = session_mail_db_read(stream, 0);
    fclose(stream);
    return result;
}

// A lookup's list as "[a][b]", "none" for null, with the result in front.
std::string listed(int result, char** list) {
    // Takes over the list: it is freed below, so a caller must not use it afterwards. Two items
    // with result 0 give "0 [a][b]", and a failed lookup gives "-1 none". An empty but non-null
    // array would give "0 " with nothing after it, so the tests can tell it from null.
    std::string text = std::to_string(result) + " ";
    if (list == nullptr)
        text += "none";
    for (char** item = list; item != nullptr && *item != nullptr; item++)
        text += "[" + std::string(*item) + "]";
    strarray_free(list);
    return text;
}

// The list starts as null, so the text shows "none" unless the lookup stores an array. Ownership
// passes on to listed, which frees it.
std::string domainAliases(const char* domain) {
    char** list = nullptr;
    const int result = get_domaliases_by_domain(nullptr, &list, domain);
    return listed(result, list);
}

std::string mailnames(const char* domain) {
    char** list = nullptr;
    const int result = get_mailnames_by_domain(nullptr, &list, domain);
    return listed(result, list);
}

std::string mailAliases(const char* mailname, const char* domain) {
    char** list = nullptr;
    const int result = get_aliases_by_mailname(nullptr, &list, mailname, domain);
    return listed(result, list);
}

// This lookup hands back one newly allocated string instead of an array, so it is released with
// free and not through listed. The text is built first because it copies from that string.
std::string domainOf(const char* alias) {
    char* domain = nullptr;
    const int result = get_domain_by_domainalias(nullptr, &domain, alias);
    const std::string text = std::to_string(result) + " " + (domain != nullptr ? domain : "none");
    free(domain);
    return text;
}

// The quotas of the record: the domain's, then each mail's.
std::string quotas() {
    // Creates an empty record when there is none, so use this helper only after a read or a store.
    // Called earlier, it would make the next read fail with -2.
    const SessionMailDb* db = session_mail_db_instance();
    std::string text = std::to_string(db->quota);
    for (size_t i = 0; i < db->mail_count; i++)
        text += " " + std::to_string(db->mails[i].quota);
    return text;
}

// The record, the text buffer, the log pointer and the library's seam are process-wide, so
// whatever one test leaves in them would reach the next. SetUp and TearDown therefore bracket each
// test with an empty log, no record and the previous log function.
class SessionMailDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        logged.clear();
        savedLog_ = halvo_log;
        halvo_log = recordLog;
    }
    void TearDown() override {
        // Frees whatever record the test left, including one that session_mail_db_instance made on
        // the way. Without this the next test's read would be refused with -2.
        session_mail_db_free();
        // Resets the seam, so that the lookups served by one test don't stay in place for the
        // tests that follow.
        panel_data_seam_fill(nullptr);
        halvo_log = savedLog_;
    }
    halvo_log_function savedLog_ = nullptr;
};

// Ends after a comma with the domain object still open, so a case appends at least one more member
// and the closing braces. It is 54 characters long, which is the base for the offsets expected
// below: the next member starts at offset 54.
const std::string kDomainStart = R"({"domain": {"name": "example.com", "dom_aliases": [], )";

// Adds ten characters before the list's content, so the first mail object starts at offset 64. An
// empty argument gives a complete, valid document without mailboxes.
std::string withMails(const std::string& mails) {
    return kDomainStart + R"("mails": [)" + mails + "]}}";
}

// The fixed text that session_mail_db_read puts before a JSON report, with the "error: " that
// recordLog adds for LOG_ERR.
std::string parseError(const std::string& report) {
    return "error: Session mail DB info parsing error: " + report;
}

TEST_F(SessionMailDbTest, RefusedDocumentsGiveTheirCodeAndLogTheReport) {
    struct Case {
        std::string document;
        int code;
        std::string report;
    };
    const std::string constraint = "Custom JSON value constraint failed: ";
    // A broken constraint on a single value is reported just past that value: the unit "kb" starts
    // at 54 + 19 = 73 and takes four characters, so the offset is 77. Missing members and
    // overflowing quotas can be judged only when the object is complete, so their offset lies
    // after its closing brace. For 8388608 TB the domain's brace is at 113 and the report says
    // 114. Syntax errors point at the offending character itself, as with the '.' of 1.5 at offset
    // 69.
    const std::vector<Case> cases = {
        {"", 11, "JSON object is expected. Error occured at offset 0, character '\\x00'. "},
        {"{}", 14,
         "Some required fields are missing from the JSON object. Check that input JSON document conforms to "
         "schema. Error occured at offset 2, character '\\x00'. "},
        {R"({"other": 1})", 14,
         "Some required fields are missing from the JSON object. Check that input JSON document conforms to "
         "schema. Error occured at offset 12, character '\\x00'. "},
        {R"({"domain": {"name": "example.com", "dom_aliases": []}})", 14,
         "Some required fields are missing from the JSON object. Check that input JSON document conforms to "
         "schema. Error occured at offset 53, character '}'. "},
        {R"({"domain": {"name": "bad_name.example", "dom_aliases": [], "mails": []}})", 23,
         constraint + "Domain name is not valid. Error occured at offset 38, character ','. "},
        {kDomainStart + R"("mbox_quota_unit": "kb", "mails": []}})", 23,
         constraint + "Domain quota unit value is invalid. Error occured at offset 77, character ','. "},
        {kDomainStart + R"("mbox_quota": -2, "mails": []}})", 23,
         constraint + "Domain quota value is out of bounds. Error occured at offset 70, character ','. "},
        {kDomainStart + R"("mbox_quota": 8388608, "mbox_quota_unit": "TB", "mails": []}})", 23,
         constraint + "Domain quota value is out of bounds. Error occured at offset 114, character '}'. "},
        {R"({"domain": {"name": "example.com", "dom_aliases": ["a.example", "-b.example"], "mails": []}})", 23,
         constraint + "Domain alias is not valid. Error occured at offset 76, character ']'. "},
        {withMails(R"({"name": "in fo", "aliases": []})"), 23,
         constraint + "Mailname is not valid. Error occured at offset 80, character ','. "},
        {withMails(R"({"name": "info", "aliases": ["..x"]})"), 23,
         constraint + "Mail alias is not valid. Error occured at offset 98, character ']'. "},
        {withMails(R"({"name": "info", "aliases": [], "mbox_quota_unit": "Kb"})"), 23,
         constraint + "Mailbox quota unit value is invalid. Error occured at offset 119, character '}'. "},
        {withMails(R"({"name": "info", "aliases": [], "mbox_quota": -7})"), 23,
         constraint + "Mailbox quota value is out of bounds. Error occured at offset 112, character '}'. "},
        {withMails(R"({"name": "info", "aliases": [], "mbox_quota": 9223372036854775807, "mbox_quota_unit": "KB"})"),
         23, constraint + "Mailbox quota value is out of bounds. Error occured at offset 155, character ']'. "},
        {withMails(R"({"name": "info"})"), 14,
         "Some required fields are missing from the JSON object. Check that input JSON document conforms to "
         "schema. Error occured at offset 80, character ']'. "},
        {kDomainStart + R"("mbox_quota": 1.5, "mails": []}})", 6,
         "Invalid or unsupported number format. Check that there are no floating point numbers. Error occured "
         "at offset 69, character '.'. "},
        {kDomainStart + R"("mails": {}}})", 15,
         "JSON array is expected. Error occured at offset 63, character '{'. "},
        {R"({"domain": {"name": "example.com" "dom_aliases": []}})", 13,
         "JSON value separator (',') or end of object is expected. Error occured at offset 34, character '\"'. "},
        {withMails(R"({"name": "info", "aliases": ["a" "b"]})"), 16,
         "JSON value separator (',') or end of array is expected. Error occured at offset 97, character '\"'. "},
    };
    for (const Case& c : cases) {
        // The empty document read at the end of the previous round logged a line of its own, which
        // must not count for this case.
        logged.clear();
        EXPECT_EQ(c.code, readDocument(c.document)) << c.document;
        // Expects exactly one line: a refused document is reported once, with no second message
        // from an outer level.
        EXPECT_EQ(std::vector<std::string>{parseError(c.report)}, logged) << c.document;
        // A failed read leaves neither record nor buffer: the next read is
        // not refused as a second one.
        logged.clear();
        EXPECT_EQ(11, readDocument("")) << c.document;
    }
}

TEST_F(SessionMailDbTest, QuotasAreConvertedToBytesByTheirUnit) {
    struct Case {
        std::string quota;  // the member's text, empty when absent
        std::string unit;   // likewise
        int64_t bytes;
    };
    // The cases cover both sides of the conversion. 8388607 TB is the largest whole number of TB
    // that fits, since 8388608 times 2^40 is 2^63, one more than the maximum. Prefixes select the
    // base, so 0x10 KB is 16 * 1024 = 16384 and 010 is octal 8. The value -1 means no quota and is
    // not multiplied: with GB it stays -1. A unit without a quota also leaves -1.
    const std::vector<Case> cases = {
        {"10", "KB", 10240},
        {"3", "MB", 3145728},
        {"2", "GB", 2147483648},
        {"1", "TB", 1099511627776},
        {"8388607", "TB", 9223370937343148032},
        {"9223372036854775807", "B", 9223372036854775807},
        {"7", "", 7},
        {"0x10", "KB", 16384},
        {"010", "B", 8},
        {"0", "TB", 0},
        {"-1", "GB", -1},
        {"", "MB", -1},
        {"", "", -1},
    };
    for (const Case& c : cases) {
        std::string members;
        if (!c.quota.empty())
            members += R"("mbox_quota": )" + c.quota + ", ";
        if (!c.unit.empty())
            members += R"("mbox_quota_unit": ")" + c.unit + R"(", )";
        // The same members go into the domain and into the mail object, so one document tests both
        // conversions. They end in a comma, so another member has to follow; repeating "name"
        // provides it, which is allowed because a later value replaces the earlier one.
        const std::string document = kDomainStart + members + R"("mails": [{"name": "info", "aliases": [], )" +
                                     members + R"("name": "info"}]}})";
        ASSERT_EQ(0, readDocument(document)) << document;
        EXPECT_EQ(std::to_string(c.bytes) + " " + std::to_string(c.bytes), quotas()) << document;
        EXPECT_EQ(std::vector<std::string>{}, logged) << document;
        // TearDown runs once per test and not once per case, so the record must be freed here or
        // the next read would return -2.
        session_mail_db_free();
    }
}

TEST_F(SessionMailDbTest, UnitTableAndQuotaValidity) {
    // Names are compared exactly, so lower case, a trailing blank, the empty string and null all
    // give 0. That 0 doubles as the "invalid" answer, which is why is_valid_size_unit is checked
    // against it in the loop.
    const std::vector<std::pair<const char*, int64_t>> units = {
        {"B", 1}, {"KB", 1024}, {"MB", 1048576}, {"GB", 1073741824}, {"TB", 1099511627776},
        {"kb", 0}, {"b", 0}, {"PB", 0}, {"", 0}, {"KB ", 0}, {nullptr, 0}};
    for (const auto& unit : units) {
        EXPECT_EQ(unit.second, size_unit_multiplier(unit.first)) << (unit.first ? unit.first : "null");
        EXPECT_EQ(unit.second != 0, is_valid_size_unit(unit.first) != 0) << (unit.first ? unit.first : "null");
    }
    for (int64_t quota : {int64_t(0), int64_t(1), int64_t(-1), INT64_MAX})
        EXPECT_TRUE(is_valid_quota(quota)) << quota;
    for (int64_t quota : {int64_t(-2), INT64_MIN})
        EXPECT_FALSE(is_valid_quota(quota)) << quota;
    // An arbitrary start value that shows whether a refused conversion writes to its output. It
    // must still be 5 after the two failing calls.
    int64_t bytes = 5;
    // INT64_MAX / 1024 is 2^53 - 1. One more times 1024 is exactly 2^63, the first product that
    // does not fit; the accepted case below gives 2^63 - 1024.
    EXPECT_EQ(0, quota_in_bytes(INT64_MAX / 1024 + 1, "KB", &bytes));
    EXPECT_EQ(0, quota_in_bytes(1, "kb", &bytes));
    EXPECT_EQ(5, bytes);
    EXPECT_EQ(1, quota_in_bytes(INT64_MAX / 1024, "KB", &bytes));
    EXPECT_EQ(INT64_MAX / 1024 * 1024, bytes);
}

// Unknown members stand at the top level, in the domain and in a mail object, and have to be
// skipped with all their nesting. The skipped -1.5e3 is accepted although a fractional quota is
// refused with code 6. "Info" and "info" become the same name after folding, and the text after
// the last brace must not cause an error.
const char kFullDocument[] = R"({
    "version": [1, {"nested": null, "deeper": [true, false, -1.5e3, "x"]}],
    "domain": {
        "name": "Example.COM",
        "mbox_quota": 2,
        "mbox_quota_unit": "MB",
        "unknown": {"a": [1, 2]},
        "dom_aliases": ["Alias.Example", "second.example"],
        "mails": [
            {"name": "Info", "aliases": ["Sales", "office"], "mbox_quota": 5, "mbox_quota_unit": "KB"},
            {"name": "lonely", "aliases": [], "extra": "skipped"},
            {"name": "info", "aliases": ["later"]}
        ]
    }
} trailing text that is not examined)";

TEST_F(SessionMailDbTest, LookupsAnswerFromTheDocumentInFoldedNames) {
    ASSERT_EQ(0, readDocument(kFullDocument));
    EXPECT_EQ("0 [alias.example][second.example]", domainAliases("example.com"));
    // Only the stored names are folded. The argument is compared as given, so a caller must pass
    // lower case even when the document used capitals.
    EXPECT_EQ("0 none", domainAliases("Example.COM"));
    EXPECT_EQ("0 none", domainAliases("other.example"));
    // Both records named info are listed: the read does not merge or drop mailboxes whose names
    // become equal.
    EXPECT_EQ("0 [info][lonely][info]", mailnames("example.com"));
    EXPECT_EQ("0 none", mailnames("other.example"));
    // The first record of a name gives the aliases.
    EXPECT_EQ("0 [sales][office]", mailAliases("info", "example.com"));
    // A mailbox that exists but has no aliases gives null with result 0, just like an unknown
    // mailbox, so a caller can't tell the two apart from this lookup.
    EXPECT_EQ("0 none", mailAliases("lonely", "example.com"));
    EXPECT_EQ("0 none", mailAliases("nobody", "example.com"));
    EXPECT_EQ("0 none", mailAliases("info", "other.example"));
    EXPECT_EQ("0 example.com", domainOf("alias.example"));
    EXPECT_EQ("0 example.com", domainOf("second.example"));
    // The domain's own name is not one of its aliases, so it does not resolve to itself.
    EXPECT_EQ("0 none", domainOf("example.com"));
    EXPECT_EQ("0 none", domainOf("Alias.Example"));
    // 2 MB is 2 * 1048576 = 2097152 bytes and 5 KB is 5120. The other two mailboxes keep -1: the
    // read does not copy the domain's quota into them.
    EXPECT_EQ("2097152 5120 -1 -1", quotas());
    EXPECT_EQ(std::vector<std::string>{}, logged);
}

TEST_F(SessionMailDbTest, AMemberGivenTwiceIsReadAgainAndTheLaterWins) {
    // The second "domain" object is read into the same record, and its empty arrays must clear the
    // earlier ones instead of adding to them. Its quota is given as 3 and then 4, so quotas shows
    // just "4", with no mailbox after it.
    ASSERT_EQ(0, readDocument(R"({"domain": {"name": "first.example", "dom_aliases": ["a.example", "b.example"],
        "mails": [{"name": "one", "aliases": ["x", "y"]}, {"name": "two", "aliases": []}],
        "mbox_quota": 1, "dom_aliases": ["c.example"], "mails": [{"name": "three", "aliases": ["z"]}]},
        "domain": {"name": "second.example", "dom_aliases": [], "mails": [], "mbox_quota": 3, "mbox_quota": 4}})"));
    EXPECT_EQ("0 none", domainAliases("first.example"));
    EXPECT_EQ("0 none", domainAliases("second.example"));
    EXPECT_EQ("0 none", mailnames("second.example"));
    EXPECT_EQ("4", quotas());
    session_mail_db_free();
    // Without the second "domain", this shows the repeated arrays inside one object. The second
    // list replaces the first, and mailbox "three" has only its own alias z, none of the x and y
    // read earlier for "one".
    ASSERT_EQ(0, readDocument(R"({"domain": {"name": "first.example", "dom_aliases": ["a.example", "b.example"],
        "mails": [{"name": "one", "aliases": ["x", "y"]}, {"name": "two", "aliases": []}],
        "mbox_quota": 1, "dom_aliases": ["c.example"], "mails": [{"name": "three", "aliases": ["z"]}]}})"));
    EXPECT_EQ("0 [c.example]", domainAliases("first.example"));
    EXPECT_EQ("0 [three]", mailnames("first.example"));
    EXPECT_EQ("0 [z]", mailAliases("three", "first.example"));
    EXPECT_EQ("1 -1", quotas());
}

TEST_F(SessionMailDbTest, WithoutARecordEveryLookupLogsNotFilled) {
    const std::string notFilled = "error: Session mail DB info is not filled in call to ";
    const std::string tail = "(). Probably a programming error.";
    EXPECT_EQ("-1 none", domainAliases("example.com"));
    EXPECT_EQ("-1 none", mailnames("example.com"));
    EXPECT_EQ("-1 none", mailAliases("info", "example.com"));
    EXPECT_EQ("-1 none", domainOf("alias.example"));
    // Failure is 0 here, because this operation returns 1 for success, whereas the lookups above
    // return 0 for success and -1 for failure.
    EXPECT_EQ(0, store_default_mbox_quota("example.com", 100));
    // rm_mbox_quota needs no record: without one the mailbox gets no quota
    // (the split tools' tests show it on a real mailbox).
    EXPECT_EQ((std::vector<std::string>{notFilled + "get_domaliases_by_domain" + tail,
                                        notFilled + "get_mailnames_by_domain" + tail,
                                        notFilled + "get_aliases_by_mailname" + tail,
                                        notFilled + "get_domain_by_domainalias" + tail,
                                        notFilled + "store_default_mbox_quota" + tail}),
              logged);
}

TEST_F(SessionMailDbTest, ASecondReadIsRefused) {
    ASSERT_EQ(0, readDocument(withMails("")));
    EXPECT_EQ(-2, readDocument(withMails("")));
    session_mail_db_free();
    // An empty record made by session_mail_db_instance blocks a read just as a filled one does.
    // Code that wants to read a document must therefore not ask for the instance first.
    ASSERT_NE(nullptr, session_mail_db_instance());
    EXPECT_EQ(-2, readDocument(withMails("")));
    EXPECT_EQ(std::vector<std::string>(
                  2, "error: Session mail DB info have already been initialized. Probably a programming error."),
              logged);
}

TEST_F(SessionMailDbTest, StoringTheDefaultQuotaForAnotherDomainIsRefused) {
    // The record has no mailboxes, so the refusal can come only from the comparison of the domain
    // names. The message names the requested domain first and then the record's.
    ASSERT_EQ(0, readDocument(withMails("")));
    EXPECT_EQ(0, store_default_mbox_quota("other.example", 100));
    EXPECT_EQ(std::vector<std::string>{"error: Session mail DB info is invalid, expected one for domain "
                                       "'other.example', got 'example.com'"},
              logged);
}

// The probe looks at the descriptor for a microsecond: an idle pipe has
// nothing waiting, a pipe with data (or at its end) has.
TEST_F(SessionMailDbTest, TheProbeReadsOnlyWhatIsWaiting) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    // From here on the stream owns fds[0], and fclose closes it. The write end stays a plain
    // descriptor that the test closes itself.
    FILE* stream = fdopen(fds[0], "r");
    ASSERT_NE(nullptr, stream);
    // Nothing has been written and the write end is still open, so the probe times out. This
    // result is silent, which the check of the log at the end confirms.
    EXPECT_EQ(-1, session_mail_db_read(stream, 1));
    const std::string document = withMails(R"({"name": "info", "aliases": []})");
    // The document is small enough for the pipe's buffer, so the write completes although nobody
    // is reading yet.
    ASSERT_EQ(ssize_t(document.size()), write(fds[1], document.data(), document.size()));
    // The read goes on to the end of the input. With the write end still open the pipe would never
    // reach its end, and the next call would block.
    close(fds[1]);
    // The same stream is read again after the -1, so a probe that found nothing must leave neither
    // a record nor a buffer; otherwise this would be -2.
    EXPECT_EQ(0, session_mail_db_read(stream, 1));
    fclose(stream);
    EXPECT_EQ("0 [info]", mailnames("example.com"));
    EXPECT_EQ(std::vector<std::string>{}, logged);
}

TEST_F(SessionMailDbTest, AStreamThatCannotBeReadIsAnInputFailure) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    FILE* stream = fdopen(fds[1], "w");  // the write end: reading it fails
    ASSERT_NE(nullptr, stream);
    EXPECT_EQ(-3, session_mail_db_read(stream, 0));
    // The line carries the descriptor's number and the system's error text with its errno. The
    // number is taken from fds[1], which belongs to the stream and is closed with it below.
    EXPECT_EQ(std::vector<std::string>{"error: Failed to read session mail DB info from input stream (fd=" +
                                       std::to_string(fds[1]) + "): Bad file descriptor [9]"},
              logged);
    fclose(stream);
    close(fds[0]);
    EXPECT_EQ(11, readDocument(""));  // nothing stayed behind
}

TEST_F(SessionMailDbTest, ALargeDocumentGrowsTheBuffer) {
    std::string aliases;
    // The separator goes before each name except the first. The aliases come to roughly 62,000
    // characters, so both the text buffer and the alias array have to hold far more than in the
    // other tests.
    for (int i = 0; i < 3000; i++)
        aliases += (i ? ", \"alias" : "\"alias") + std::to_string(i) + ".example\"";
    ASSERT_EQ(0, readDocument(R"({"domain": {"name": "example.com", "mails": [], "dom_aliases": [)" + aliases +
                              "]}}"));
    char** list = nullptr;
    ASSERT_EQ(0, get_domaliases_by_domain(nullptr, &list, "example.com"));
    size_t count = 0;
    while (list != nullptr && list[count] != nullptr)
        count++;
    EXPECT_EQ(3000u, count);
    // The last name is looked at only when the count is right, since list[2999] would otherwise
    // lie beyond the array. Together the count and the last name show that nothing was lost or cut
    // while growing.
    EXPECT_STREQ("alias2999.example", count == 3000 ? list[2999] : "");
    strarray_free(list);
}

// ------------------------------------------------------------- options ---

// Options parsed from words (the command word first).
struct ParsedOptions {
    // Takes the words by value because it inserts the command word and hands out writable pointers
    // into them.
    explicit ParsedOptions(std::vector<std::string> words) : options("test", "test") {
        addSessionMailOptions(options, kDomainAliasesOption | kMailAddressesOption | kDefaultDomainQuotaOption |
                                           kWaitStdinOption);
        words.insert(words.begin(), "--command");
        // Built after the insert above, since inserting can move the strings and leave earlier
        // pointers dangling.
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(&word[0]);
        options.parseWords(int(argv.size()), argv.data());
    }
    CommandOptions options;
};

TEST_F(SessionMailDbTest, TheRecordFilledFromOptionsHoldsFoldedCheckedNames) {
    // A comma separates a mailname from its aliases and a semicolon starts the next mailname, so
    // "Info,Sales;office" means info with alias sales, and office without one. A repeated option
    // adds to the earlier one. The blank before B.example is dropped, and b.example is the same
    // alias after folding.
    ParsedOptions parsed({"--domain-aliases= B.example,c.example,b.example", "--mail-addresses=Info,Sales;office",
                          "--mail-addresses=lonely", "--default-domain-quota=5000"});
    SessionMailData data(parsed.options);
    EXPECT_FALSE(data.hasOptionData());  // no domain yet
    data.withDomain("Example.COM").withDomainAlias("D.example").withDomainAlias("c.example");
    // Each withMailAlias applies to the mailname named last. Naming office and Info again extends
    // the entries that came from the options instead of creating new ones, and Desk and desk count
    // once.
    data.withMailname("office").withMailAlias("Desk").withMailAlias("desk").withMailname("Info").withMailAlias("x");
    EXPECT_TRUE(data.hasOptionData());
    EXPECT_FALSE(data.waitsForStdin());
    // The record now points into the strings held by data, so data must stay alive for the lookups
    // below.
    data.storeFromOptions();
    EXPECT_EQ("0 [b.example][c.example][d.example]", domainAliases("example.com"));
    // The names come out in alphabetical order and not in the order given, which was info, office,
    // lonely.
    EXPECT_EQ("0 [info][lonely][office]", mailnames("example.com"));
    EXPECT_EQ("0 [sales][x]", mailAliases("info", "example.com"));
    EXPECT_EQ("0 [desk]", mailAliases("office", "example.com"));
    EXPECT_EQ("0 example.com", domainOf("d.example"));
    // The domain has the 5000 from the option, taken as bytes because no unit goes with it. The
    // mailboxes have no quota of their own.
    EXPECT_EQ("5000 -1 -1 -1", quotas());
    EXPECT_EQ(nullptr, session_mail_db_instance()->size_unit);
}

TEST_F(SessionMailDbTest, OptionDataNeedsADomainAndADataOption) {
    struct Case {
        std::vector<std::string> words;
        bool optionData;
        bool waitStdin;
    };
    // What counts is that a data option was given, not what it holds: an empty alias list and a
    // quota of -1 both qualify. Waiting for stdin is no data by itself, and the two answers are
    // independent, as the last case shows.
    const std::vector<Case> cases = {
        {{}, false, false},
        {{"--wait-stdin"}, false, true},
        {{"--domain-aliases", ""}, true, false},
        {{"--mail-addresses=info"}, true, false},
        {{"--default-domain-quota=-1", "--wait-stdin"}, true, true},
    };
    for (const Case& c : cases) {
        ParsedOptions parsed(c.words);
        SessionMailData data(parsed.options);
        EXPECT_FALSE(data.hasOptionData());
        data.withDomain("example.com");
        EXPECT_EQ(c.optionData, data.hasOptionData()) << ::testing::PrintToString(c.words);
        EXPECT_EQ(c.waitStdin, data.waitsForStdin()) << ::testing::PrintToString(c.words);
    }
}

TEST_F(SessionMailDbTest, BadNamesFromOptionsAndBuildersAreRefused) {
    struct Case {
        std::vector<std::string> words;
        std::string message;
    };
    // The messages show the names in lower case, so folding comes before the check. One bad name
    // refuses the whole option, even after a good one.
    const std::vector<Case> cases = {
        {{"--domain-aliases=good.example,Bad_Name.example"}, "bad_name.example - domain has incorrect format."},
        {{"--mail-addresses=info,in..fo"}, "in..fo - local part of mailname has incorrect format."},
        {{"--mail-addresses=Bad/Name"}, "bad/name - local part of mailname has incorrect format."},
    };
    for (const Case& c : cases) {
        ParsedOptions parsed(c.words);
        try {
            // The constructor itself checks the option values, so the exception has to come from
            // this line. ADD_FAILURE doesn't end the test, so the remaining cases still run.
            SessionMailData data(parsed.options);
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(c.words);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(c.message, error.what());
        }
    }
    ParsedOptions parsed({});
    SessionMailData data(parsed.options);
    try {
        // There is no current mailname to attach the alias to, so the order of the calls is
        // checked instead of the alias being dropped silently.
        data.withMailAlias("x");
        ADD_FAILURE() << "an alias without a mailname was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Programming error: withMailAlias() must be called after withMailname()", error.what());
    }
    EXPECT_THROW(data.withDomainAlias("-x.example"), std::runtime_error);
}

// ------------------------------------------------------------------ seam ---

TEST_F(SessionMailDbTest, TheLibraryLookupsAnswerFromTheSessionOnceServed) {
    // Served before a document is read. The served functions look for the record at each call, so
    // the same lookups fail first and succeed after the read, without being served again.
    session_mail_db_serve_lookups();
    char** list = nullptr;
    // The logged name is that of the session function and not of the library function called here,
    // which shows that the call went through the seam.
    EXPECT_EQ(-1, get_domain_aliases(nullptr, &list, "example.com"));
    EXPECT_EQ(std::vector<std::string>{"error: Session mail DB info is not filled in call to "
                                       "get_domaliases_by_domain(). Probably a programming error."},
              logged);
    logged.clear();
    ASSERT_EQ(0, readDocument(kFullDocument));
    EXPECT_EQ((std::vector<std::string>{"alias.example", "second.example"}), domainAliasList("example.com"));
    EXPECT_EQ(0, get_domain_mailnames(nullptr, &list, "example.com"));
    EXPECT_EQ("0 [info][lonely][info]", listed(0, list));
    // listed has freed the previous array, so list holds a stale pointer here. That is harmless
    // because a successful lookup stores a new array or null in it.
    EXPECT_EQ(0, get_mailname_aliases(nullptr, &list, "info", "example.com"));
    EXPECT_EQ("0 [sales][office]", listed(0, list));
    char* domain = nullptr;
    EXPECT_EQ(0, get_domain_by_alias(nullptr, &domain, "second.example"));
    EXPECT_STREQ("example.com", domain);
    free(domain);
    EXPECT_EQ(std::vector<std::string>{}, logged);
}

}  // namespace
