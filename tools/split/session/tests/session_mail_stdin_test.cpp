// Each way the session mail data reach a command, watched through a probe
// tool run as a program (session_mail_probe.cpp): options, a document
// waiting on stdin, "--wait-stdin", an idle pipe and stdin at its end. The
// whole transcript of each case (stdout, stderr with the pid of the log
// lines masked, exit status) is compared at once.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/ProgramRun.h"
#include "tests/support/IdleStdinRun.h"

namespace {

using halvo::testing::ProgramRun;
using halvo::testing::runProgram;

// Expected on stdout, ahead of the lookup output, when the probe has to ask for the document.
const char kRequestLines[] =
    "This command requires additional data to be passed via STDIN in JSON format.\n"
    "To get help on expected input data format call this utility with --help-stdin option.\n"
    "Type ^D (send EOF) to abort.\n";

// A failed read prints this text on both stdout and stderr, so the expected transcripts contain it
// twice.
const char kReadFailed[] =
    "Fatal error: std::runtime_error(Failed to read and parse session mail data from STDIN. See mail log for "
    "details.)\n";

// The mixed case is deliberate input: Example.COM has to match --domain-name=example.com, and Info
// and Sales come out in lower case.
const std::string kDocument = R"({"domain": {"name": "Example.COM", "mbox_quota": 10, "mbox_quota_unit": "KB",
    "dom_aliases": ["doc.example"], "mails": [{"name": "Info", "aliases": ["Sales"]}, {"name": "desk", "aliases": []}]}})";

// The quota is 10 * 1024 = 10240. Desk has no aliases, so its line ends at the colon, and 0 bytes
// left means that the document was read to its end.
const std::string kDocumentShown =
    "aliases: doc.example\n"
    "mailname info: sales\n"
    "mailname desk:\n"
    "domain of doc.example: example.com\n"
    "quota: 10240\n"
    "stdin left: 0 bytes\n";

// With multiline the pattern matches at the start of each stderr line, so "mxadm[4711]: " becomes
// "mxadm[PID]: " wherever a log line begins. No newline is added after the program's stdout:
// "err:" starts a line because the expected outputs end with one.
std::string transcript(const ProgramRun& run) {
    const std::regex pid("^mxadm\\[[0-9]+\\]: ", std::regex::multiline);
    return "status " + std::to_string(run.status) + "\nout:\n" + run.out + "err:\n" +
           std::regex_replace(run.err, pid, "mxadm[PID]: ");
}

// Takes its argument by value, so the caller's words stay unchanged while the common ones go in
// front of the copy.
std::vector<std::string> showWords(std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--show", "--domain-name=example.com"});
    return extra;
}

ProgramRun show(const std::vector<std::string>& extra, const std::string& input) {
    return runProgram(HALVO_SESSION_PROBE, showWords(extra), input);
}

// The byte count at the end of a successful transcript tells which source was used: the full
// document size when options supplied the data or none were needed, 0 when the document was read.
// Stdin that is at its end counts as ready, so the probe prints no request lines there and fails
// at offset 0 instead.
TEST(SessionMailStdin, EachWayTheDataArrive) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string input;  // empty: /dev/null
        std::string expected;
    };
    // Computed from kDocument, so editing the document does not break the cases in which it stays
    // unread.
    const std::string left = "stdin left: " + std::to_string(kDocument.size()) + " bytes\n";
    // In --mail-addresses a semicolon separates mailnames and a comma their aliases, so
    // "Info,x;office" gives info with x and office with none. The overflowing quota is 2^53 KB, or
    // 2^63 bytes, one more than a signed 64-bit number holds. It is reported at the ']' after the
    // mailbox object, once number and unit are both known. The offsets count the document's line
    // break and indentation too, so reindenting that text changes 165. With --not-needed three
    // lookups log an error; the alias lookup per mailname is not reached because there are no
    // mailnames.
    const std::vector<Case> cases = {
        {"options, a document waiting but unread",
         {"--domain-aliases=Opt.example,two.example", "--mail-addresses=Info,x;office", "--default-domain-quota=100"},
         kDocument,
         "status 0\nout:\naliases: opt.example two.example\nmailname info: x\nmailname office:\n"
         "domain of opt.example: example.com\nquota: 100\n" + left + "err:\n"},
        {"a quota option alone is option data",
         {"--default-domain-quota=-1"},
         kDocument,
         "status 0\nout:\naliases:\ndomain of none.example: none\nquota: -1\n" + left + "err:\n"},
        {"a document waiting on stdin",
         {},
         kDocument,
         "status 0\nout:\n" + kDocumentShown + "err:\n"},
        {"--wait-stdin: only stdin counts, not the options",
         {"--wait-stdin", "--domain-aliases=opt.example"},
         kDocument,
         "status 0\nout:\n" + kDocumentShown + "err:\n"},
        {"stdin at its end",
         {},
         "",
         std::string("status 1\nout:\n") + kReadFailed + "err:\n"
         "mxadm[PID]: Session mail DB info parsing error: JSON object is expected. Error occured at offset 0, "
         "character '\\x00'. \n" + kReadFailed},
        {"--wait-stdin with stdin at its end",
         {"--wait-stdin"},
         "",
         std::string("status 1\nout:\n") + kReadFailed + "err:\n"
         "mxadm[PID]: Session mail DB info parsing error: JSON object is expected. Error occured at offset 0, "
         "character '\\x00'. \n" + kReadFailed},
        {"a refused document",
         {},
         R"({"domain": {"name": "example.com", "mbox_quota_unit": "kb", "dom_aliases": [], "mails": []}})",
         std::string("status 1\nout:\n") + kReadFailed + "err:\n"
         "mxadm[PID]: Session mail DB info parsing error: Custom JSON value constraint failed: Domain quota unit "
         "value is invalid. Error occured at offset 58, character ','. \n" + kReadFailed},
        {"an overflowing quota",
         {},
         R"({"domain": {"name": "example.com", "dom_aliases": [], "mails": [{"name": "info", "aliases": [],
             "mbox_quota": 9007199254740992, "mbox_quota_unit": "KB"}]}})",
         std::string("status 1\nout:\n") + kReadFailed + "err:\n"
         "mxadm[PID]: Session mail DB info parsing error: Custom JSON value constraint failed: Mailbox quota "
         "value is out of bounds. Error occured at offset 165, character ']'. \n" + kReadFailed},
        {"not needed: nothing obtained, the lookups fail",
         {"--not-needed"},
         kDocument,
         "status 0\nout:\naliases: -1\nmailnames: -1\ndomain of none.example: -1\n" + left + "err:\n"
         "mxadm[PID]: Session mail DB info is not filled in call to get_domaliases_by_domain(). Probably a "
         "programming error.\n"
         "mxadm[PID]: Session mail DB info is not filled in call to get_mailnames_by_domain(). Probably a "
         "programming error.\n"
         "mxadm[PID]: Session mail DB info is not filled in call to get_domain_by_domainalias(). Probably a "
         "programming error.\n"},
        {"a bad alias option",
         {"--domain-aliases=bad_alias.example"},
         kDocument,
         "status 1\nout:\nFatal error: std::runtime_error(bad_alias.example - domain has incorrect format.)\n"
         "err:\nFatal error: std::runtime_error(bad_alias.example - domain has incorrect format.)\n"},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the case name tells which one
    // differed.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, transcript(show(c.words, c.input))) << c.name;
}

// The probe with stdin an idle pipe: it asks for the document with the
// three request lines, then waits; the document is written only once the
// lines have been read.
TEST(SessionMailStdin, AnIdlePipeGetsTheRequestLinesAndIsWaitedFor) {
    struct Case {
        std::vector<std::string> words;
        std::string request;  // what the probe writes before it waits
    };
    // The request is both what the helper waits to see and part of the expected stdout, so the
    // empty one also checks that --wait-stdin prints no request.
    const std::vector<Case> cases = {
        {{}, kRequestLines},
        // --wait-stdin waits at once, without asking.
        {{"--wait-stdin"}, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = showWords(c.words);
        // This helper takes the program as the first word of the command, while runProgram takes
        // it as a separate argument.
        words.insert(words.begin(), HALVO_SESSION_PROBE);
        const session_test::IdleStdinRun idle = session_test::runWithIdleStdin(words, c.request, kDocument);
        EXPECT_TRUE(idle.requestSeen) << ::testing::PrintToString(c.words);
        // Nothing follows the request while the document is not there.
        EXPECT_TRUE(idle.quietBeforeDocument) << ::testing::PrintToString(c.words);
        // Once the document arrives, the result must equal that of a document waiting from the
        // start, with just the request in front.
        EXPECT_EQ("status 0\nout:\n" + c.request + kDocumentShown + "err:\n", transcript(idle.run))
            << ::testing::PrintToString(c.words);
    }
}

}  // namespace
