// main.cf through postconf: reads and writes with the real postconf, read back
// with "postconf -h"; invocations, verdicts, the lock and the main.cf path
// with a stand-in postconf.

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/locked_file.h"
#include "postfix/Postconf.h"
#include "tests/support/postconf_test_support.h"

using namespace halvo::mail::postfix;
using namespace postconf_test;

namespace {

// What an operation came to: "ok", or the configuration error's text.
std::string outcomeOf(const std::function<void ()>& operation)
{
    // Other exception types pass through and fail the calling test, so a lock error or a logic
    // error is not mistaken for a configuration error.
    try {
        operation();
        return "ok";
    } catch (const PostfixConfigurationError& e) {
        return std::string("error: ") + e.what();
    }
}

// Whether the lock of the name is free: taken and let go at once.
bool lockIsFree(const std::string& name)
{
    // The record is closed whether or not the lock was obtained, and the answer is taken before
    // the close. A result of false means that somebody, possibly a leftover record of this very
    // process, still holds the name.
    locked_file* record = try_lock_file(name.c_str(), 1);
    const bool free = lock_held(record);
    close_locked_file(record);
    return free;
}

std::string lockFilePath(const std::string& name)
{
    // The path is a C string that the caller has to free, so it is copied into the result first.
    char* path = lock_file_path(name.c_str());
    const std::string result = path;
    ::free(path);
    return result;
}

// Adds nothing to the shared fixture, but gives the tests here a suite name of their own.
class PostconfTest : public MainCfTest {};

// One read: what main.cf holds, which parameter is asked for and whether the built-in default is
// wanted in place of the setting.
struct GetCase {
    const char* stored;  // set in main.cf before the read
    const char* name;
    bool useDefault;
    const char* expected;
};

// The two message_size_limit cases differ in useDefault alone. With 5 stored, the plain read gives
// 5 and the default read gives 10240000, so a default read ignores main.cf.
TEST_F(PostconfTest, GetReturnsTheValueWithoutItsLineFeedOrTheBuiltInDefault)
{
    const GetCase cases[] = {
        {"", "mydestination", false, ""},
        {"a, b", "mydestination", false, "a, b"},
        {",a,", "mydestination", false, ",a,"},
        {"5", "message_size_limit", false, "5"},
        {"5", "message_size_limit", true, "10240000"},
        // postconf only warns about an unknown parameter.
        {"", "halvo_no_such_parameter", false, ""},
    };
    for (const GetCase& c : cases) {
        // The unknown name is never stored, so that its read meets a parameter that is neither
        // built in nor set. Its empty result is a value, not an error.
        if (std::string(c.name) != "halvo_no_such_parameter")
            setParameter(c.name, c.stored);
        EXPECT_EQ(c.expected, postconfGet(c.name, c.useDefault)) << c.name << " = " << c.stored;
    }
}

TEST_F(PostconfTest, FailedRunsRaiseWithPostconfsStandardError)
{
    // Without main.cf both the read and the edit fail in postconf itself. Their messages differ
    // because postconf opens the file in a different way for each, and both keep the final line
    // feed of standard error.
    ASSERT_EQ(0, ::unlink(kMainCf.c_str()));
    EXPECT_EQ("error: /usr/sbin/postconf: fatal: open /etc/postfix/main.cf: No such file or directory\n",
              outcomeOf([] { postconfGet("mydestination", false); }));
    EXPECT_EQ("error: /usr/sbin/postconf: fatal: open /etc/postfix/main.cf for reading: No such file or directory\n",
              outcomeOf([] { postconfSet(kMainCf, "mydestination", "a"); }));
    // The failed edit ran under the main.cf lock, which must be released on the error path too, or
    // later changes would wait for it.
    EXPECT_TRUE(lockIsFree(kMainCf));
}

TEST_F(PostconfTest, SetWritesTheValueAsOneArgument)
{
    // Blanks, a doubled comma and an equals sign in the value would show any splitting by a shell,
    // any tidying of the list and any cut at the wrong "=". The read back has to match it
    // character for character.
    const std::string value = "permit_mynetworks, check_client_access pcre:/etc/a=b.re,, reject";
    postconfSet(kMainCf, "smtpd_client_restrictions", value);
    EXPECT_EQ(value + "\n", readBack("smtpd_client_restrictions"));
    // An empty value is a setting like others: postconf prints it as a bare line feed.
    postconfSet(kMainCf, "smtpd_client_restrictions", "");
    EXPECT_EQ("\n", readBack("smtpd_client_restrictions"));
}

// A name that begins with a dash would reach postconf as an option.
TEST_F(PostconfTest, LineBreaksAreRefusedBeforePostconfRuns)
{
    struct Case {
        std::string name;
        std::string value;
        const char* expected;
    } const cases[] = {
        {"mydestination", "a\nb", "error: value of main.cf parameter mydestination holds a line break"},
        {"mydestination", "a\rb", "error: value of main.cf parameter mydestination holds a line break"},
        {"mydestination", "a\r\n", "error: value of main.cf parameter mydestination holds a line break"},
        {"mydestination\nmyhostname", "a", "error: main.cf parameter name holds a line break"},
        {"-c/tmp", "a", "error: main.cf parameter name -c/tmp begins with a dash"},
        {"-r", "", "error: main.cf parameter name -r begins with a dash"},
    };
    // A known value is stored first, so that a refused call has something to damage. Both the text
    // and the inode are remembered, because a rewrite with the same text would show in the inode
    // alone.
    setParameter("mydestination", "before");
    const std::string before = readFile(kMainCf);
    const ino_t inode = mainCfInode();
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, outcomeOf([&c] { postconfSet(kMainCf, c.name, c.value); })) << c.value;
    // The list functions must refuse with the same texts as the plain set. The line break may sit
    // in any element, here the second of two. The name is checked even where the value is empty,
    // as for "-r", and would add nothing to the list.
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, outcomeOf([&c] { postconfSetList(kMainCf, c.name, {"x", c.value}); }));
        EXPECT_EQ(c.expected, outcomeOf([&c] { postconfAddListValue(kMainCf, c.name, c.value); }));
    }
    // Checked after all the calls, so a single write by one of them is enough to fail here.
    EXPECT_EQ(before, readFile(kMainCf));
    EXPECT_EQ(inode, mainCfInode());
}

// Selects the function under test in the table of list operations.
enum ListOperation { ADD_VALUE, REMOVE_VALUE, ADD_PAIR };

// One change to a list. The field written says whether main.cf may be touched at all, which the
// expected text cannot tell when it equals the initial one.
struct ListCase {
    const char* initial;
    ListOperation operation;
    const char* word;
    const char* argument;  // of ADD_PAIR
    const char* expected;  // as "postconf -h" prints it, without the line feed
    bool written;
};

// Adding a value looks for its elements as a consecutive run: "b c" is found in "a, b c, d", while
// "a c" is not found in "a, b, c" and is appended. Removing takes out every equal element. A pair
// is compared as a whole comma-separated entry with its outer blanks ignored, so "a b c" counts as
// one entry there.
TEST_F(PostconfTest, ListOperationsWriteOnlyWhatChanges)
{
    const ListCase cases[] = {
        {"", ADD_VALUE, "c", "", "c", true},
        {"a, b", ADD_VALUE, "c", "", "a, b, c", true},
        {"a, b", ADD_VALUE, "b", "", "a, b", false},
        // The current text stays in front as it is.
        {"a b,,c", ADD_VALUE, "d", "", "a b,,c, d", true},
        {"a,", ADD_VALUE, "", "", "a,", false},
        // A value of several elements is there when they follow each other
        // in its order.
        {"a, b c, d", ADD_VALUE, "b c", "", "a, b c, d", false},
        {"a b,c", ADD_VALUE, "b, c", "", "a b,c", false},
        {"a, b c", ADD_VALUE, "c b", "", "a, b c, c b", true},
        {"a, b, c", ADD_VALUE, "a c", "", "a, b, c, a c", true},
        {"a, b, a", REMOVE_VALUE, "a", "", "b", true},
        {"a", REMOVE_VALUE, "a", "", "", true},
        {"a, b", REMOVE_VALUE, "c", "", "a, b", false},
        // The empty last element alone causes no write, but goes with one.
        {"a, b,", REMOVE_VALUE, "c", "", "a, b,", false},
        {"a, b,", REMOVE_VALUE, "b", "", "a", true},
        {"", ADD_PAIR, "check_client_access", "hash:/etc/x", "check_client_access hash:/etc/x", true},
        // postconf -h prints runs of blanks as one.
        {"permit,  check_client_access hash:/etc/x  ,reject", ADD_PAIR, "check_client_access", "hash:/etc/x",
         "permit, check_client_access hash:/etc/x ,reject", false},
        {"check_client_access hash:/etc/x", ADD_PAIR, " check_client_access", "hash:/etc/x ",
         "check_client_access hash:/etc/x", false},
        // Blanks alone do not separate entries.
        {"a b c", ADD_PAIR, "check_client_access", "hash:/etc/x", "a b c, check_client_access hash:/etc/x", true},
        {"a,,b ,", ADD_PAIR, "reject_rbl_client", "zen.example", "a, b, reject_rbl_client zen.example", true},
        // An argument that differs only in case is another entry.
        {"check_client_access hash:/etc/x", ADD_PAIR, "check_client_access", "hash:/etc/X",
         "check_client_access hash:/etc/x, check_client_access hash:/etc/X", true},
    };
    for (const ListCase& c : cases) {
        setParameter("mydestination", c.initial);
        // Taken after the initial value is stored, since storing it may replace the file as well.
        const ino_t inode = mainCfInode();
        switch (c.operation) {
        case ADD_VALUE:
            postconfAddListValue(kMainCf, "mydestination", c.word);
            break;
        case REMOVE_VALUE:
            postconfRemoveListValue(kMainCf, "mydestination", c.word);
            break;
        case ADD_PAIR:
            postconfAddListPair(kMainCf, "mydestination", c.word, c.argument);
            break;
        }
        // Names the case in failure messages, as many rows share the same parameter and operation.
        const std::string label = std::string(c.initial) + " with " + c.word + " " + c.argument;
        EXPECT_EQ(std::string(c.expected) + "\n", readBack("mydestination")) << label;
        // postconf edits by putting a new file in the place of main.cf, so a changed inode means
        // that an edit ran. This catches a needless write that leaves the text the same.
        EXPECT_EQ(c.written, inode != mainCfInode()) << label;
    }
}

TEST_F(PostconfTest, AnElementOfMynetworksAlreadyListedIsWrittenBackUnchanged)
{
    // Postfix's computed default becomes an explicit setting.
    unsetParameter("mynetworks");
    // With the parameter unset, this is the list Postfix derives from the machine's network
    // interfaces. It differs between machines and so cannot be a constant in the test.
    const std::string computed = readBack("mynetworks");
    // "postconf -n" prints explicit settings, so an empty output confirms that the value just read
    // is not stored in main.cf.
    ASSERT_EQ("", postconf("-n", "mynetworks").out);
    const std::string first = computed.substr(0, computed.find_first_of(" ,\n"));
    postconfAddListValue(kMainCf, "mynetworks", first);
    // The text read before still carries its line feed, which ends the expected line here.
    EXPECT_EQ("mynetworks = " + computed, postconf("-n", "mynetworks").out);

    setParameter("mynetworks", "127.0.0.0/8, 10.0.0.0/8");
    const ino_t inode = mainCfInode();
    postconfAddListValue(kMainCf, "mynetworks", "10.0.0.0/8");
    // For mynetworks an element already listed still causes a write, unlike the mydestination
    // cases above. The new inode shows the write and the next check shows that the text stayed the
    // same.
    EXPECT_NE(inode, mainCfInode());
    EXPECT_EQ("127.0.0.0/8, 10.0.0.0/8\n", readBack("mynetworks"));
}

// A run of separators is one cut, so "a ,\t, b" gives two elements. A separator at either end
// leaves an empty element there, and an empty value gives one empty element rather than none.
// Callers have to expect these empty elements.
TEST_F(PostconfTest, GetListCutsAtBlanksTabsAndCommas)
{
    struct Case {
        const char* value;
        std::vector<std::string> elements;
    } const cases[] = {
        {"a b,c", {"a", "b", "c"}},
        {"a ,\t, b", {"a", "b"}},
        {"", {""}},
        {"a,", {"a", ""}},
        {",a", {"", "a"}},
        {"check_client_access hash:/etc/x", {"check_client_access", "hash:/etc/x"}},
    };
    for (const Case& c : cases) {
        setParameter("mydestination", c.value);
        // Filled beforehand to show that the result replaces the vector's contents instead of
        // being appended to them.
        std::vector<std::string> elements = {"left", "over"};
        postconfGetList("mydestination", elements);
        EXPECT_EQ(c.elements, elements) << c.value;
    }
}

// Elements are joined as they are: "b c" goes in with its blank and would come back as two
// elements from a list read. An empty list writes an empty value and does not remove the
// parameter.
TEST_F(PostconfTest, SetListJoinsWithACommaAndABlank)
{
    postconfSetList(kMainCf, "mydestination", {"a", "b c", "d"});
    EXPECT_EQ("a, b c, d\n", readBack("mydestination"));
    postconfSetList(kMainCf, "mydestination", {});
    EXPECT_EQ("\n", readBack("mydestination"));
}

// Prints the value "a" for a read; for every run, logs whether the main.cf
// lock is held.
std::string lockProbe()
{
    // "flock -n" gives up at once when the lock is taken, so "held" means that the process which
    // started postconf has it. The test for -h is false during an edit, and the closing "exit 0"
    // keeps that from becoming a failed run.
    return "if flock -n " + lockFilePath(kMainCf) + " true; then echo free >> " + StandInProgram::logPath() +
           "; else echo held >> " + StandInProgram::logPath() + "; fi\n"
           "[ \"$1\" = -h ] && echo a\n"
           "exit 0";
}

// Each read-change-write holds the main.cf lock from its read to its write;
// a read alone takes no lock.
TEST_F(PostconfTest, ReadChangeWritesHoldTheMainCfLockFromTheReadToTheWrite)
{
    // Each expected log has a line with the arguments of a run in brackets, followed by the lock
    // state seen from inside that run. As reads print "a", adding "b c" has to end in an edit to
    // "a, b c". A value already listed stops after the read.
    const struct {
        const char* what;
        std::function<void()> operation;
        const char* log;
    } cases[] = {
        {"add a value", [] { postconfAddListValue(kMainCf, "mydestination", "b c"); },
         "[-h][mydestination]\nheld\n[-e][mydestination=a, b c]\nheld\n"},
        {"add a value listed", [] { postconfAddListValue(kMainCf, "mydestination", "a"); },
         "[-h][mydestination]\nheld\n"},
        {"remove a value", [] { postconfRemoveListValue(kMainCf, "mydestination", "a"); },
         "[-h][mydestination]\nheld\n[-e][mydestination=]\nheld\n"},
        {"add a pair", [] { postconfAddListPair(kMainCf, "mydestination", "w", "x"); },
         "[-h][mydestination]\nheld\n[-e][mydestination=a, w x]\nheld\n"},
        {"merge", [] { mergeListParameter(kMainCf, "mydestination", "m", std::vector<std::string>{"z"}); },
         "[-h][mydestination]\nheld\n[-e][mydestination=a, m z]\nheld\n"},
        {"a caller's own change",
         [] {
             // The functions called inside take part in the change that is already open: one lock
             // spans the read and both settings, and the two settings leave in a single edit.
             changeMainCf(kMainCf, [] {
                 postconfSet(kMainCf, "relayhost", postconfGet("mydestination", false));
                 postconfSetList(kMainCf, "mydestination", {"c", "d"});
             });
         },
         "[-h][mydestination]\nheld\n[-e][relayhost=a][mydestination=c, d]\nheld\n"},
        // What a change sets is written once, at its end, in one run; its
        // own reads see it.
        {"a change that sets a parameter twice",
         [] {
             // The second set reads "x" from the pending settings without running postconf and
             // makes it "xy". The parameter keeps its first place in the edit, ahead of
             // mydestination.
             changeMainCf(kMainCf, [] {
                 postconfSet(kMainCf, "relayhost", "x");
                 postconfSet(kMainCf, "mydestination", "m");
                 postconfSet(kMainCf, "relayhost", postconfGet("relayhost", false) + "y");
             });
         },
         "[-e][relayhost=xy][mydestination=m]\nheld\n"},
        {"a change that fails writes nothing",
         [] {
             // The exception has to reach the caller of changeMainCf unchanged. The empty log
             // shows that the pending setting was dropped with it.
             try {
                 changeMainCf(kMainCf, [] {
                     postconfSet(kMainCf, "relayhost", "x");
                     throw std::runtime_error("failed");
                 });
             } catch (const std::runtime_error&) {
             }
         },
         ""},
        {"a read", [] { postconfGet("mydestination", true); }, "[-h][-d][mydestination]\nfree\n"},
    };
    StandInProgram postconf("/usr/sbin/postconf", lockProbe());
    for (const auto& c : cases) {
        postconf.setBody(lockProbe());
        ::unlink(StandInProgram::logPath().c_str());
        c.operation();
        // Compares the complete log, so an additional run of postconf fails the case as much as a
        // missing one.
        EXPECT_EQ(c.log, postconf.log()) << c.what;
        // Covers the failing change too: its lock must not outlive the exception.
        EXPECT_TRUE(lockIsFree(kMainCf)) << c.what;
    }
}

TEST_F(PostconfTest, WithoutTheLockPostconfIsNotRun)
{
    StandInProgram postconf("/usr/sbin/postconf", "exit 0");
    // With the directory moved away the lock file cannot be created, which makes taking the lock
    // fail with "No such file or directory". The macro has to be a string literal for the joined
    // name to compile.
    ASSERT_EQ(0, ::rename(LOCK_FILES_DIR, LOCK_FILES_DIR ".away"));
    std::string outcome = "ok";
    // Keeps whatever is printed while the lock fails out of the test's own output.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The outcome is kept for later instead of being checked here, because the directory has to be
    // moved back before an expectation can end the test. Left away, it would break the tests that
    // follow.
    try {
        postconfSet(kMainCf, "mydestination", "a");
    } catch (const halvo::SystemError& e) {
        outcome = e.what();
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(0, ::rename(LOCK_FILES_DIR ".away", LOCK_FILES_DIR));
    EXPECT_EQ("lock() failed: No such file or directory", outcome);
    // An empty log proves that the write was given up before postconf started, not merely that it
    // failed.
    EXPECT_EQ("", postconf.log());
}

struct VerdictCase {
    const char* body;
    const char* get;  // outcome of postconfGet, or the value it returned
    const char* set;  // outcome of postconfSet
};

// A failed exit status or a signal is an error for both, with standard error as its text or
// "unknown error" when that is empty. With exit status 0 a write succeeds whatever was printed. A
// read fails when it got no value and a fatal message, while a warning leaves the empty value
// valid. Surrounding blanks, carriage returns and line feeds are trimmed from the value.
TEST_F(PostconfTest, VerdictsFollowTheExitStatusAndTheDiagnostics)
{
    const VerdictCase cases[] = {
        {"exit 1", "error: unknown error", "error: unknown error"},
        {"echo 'postconf: fatal: bad' >&2; exit 1", "error: postconf: fatal: bad\n", "error: postconf: fatal: bad\n"},
        {"kill -9 $$", "error: unknown error", "error: unknown error"},
        {"echo 'postconf: warning: odd' >&2", "value: ", "ok"},
        {"echo 'postconf: fatal: odd' >&2", "error: postconf: fatal: odd\n", "ok"},
        {"printf ' \\t value \\r\\n\\n'; echo 'postconf: fatal: odd' >&2", "value: value", "ok"},
    };
    StandInProgram postconf("/usr/sbin/postconf", "");
    for (const VerdictCase& c : cases) {
        postconf.setBody(c.body);
        std::string value;
        // The value is carried out through the capture, since outcomeOf reports success alone. The
        // prefix added below keeps an empty value apart from an error.
        std::string got = outcomeOf([&value] { value = postconfGet("mydestination", false); });
        if (got == "ok")
            got = "value: " + value;
        EXPECT_EQ(c.get, got) << c.body;
        EXPECT_EQ(c.set, outcomeOf([] { postconfSet(kMainCf, "mydestination", "a"); })) << c.body;
        EXPECT_TRUE(lockIsFree(kMainCf)) << c.body;
    }
}

// mainCfPath keeps its path for the whole process, so each case runs in a
// child of its own; the child writes what its calls came to into a file.
std::string mainCfPathCallsInAChild(StandInProgram& postconf, const std::vector<std::string>& bodies)
{
    // A file carries the texts because the child's memory is its own. It is created empty first,
    // so a leftover from an earlier call cannot be read as this one's result.
    const std::string resultPath = StandInProgram::directory() + "/result";
    writeFile(resultPath, "");
    // The child inherits the state of mainCfPath, so the parent must not have computed the path
    // before this point.
    const pid_t child = ::fork();
    if (child == 0) {
        std::string result;
        for (const std::string& body : bodies) {
            // The body is changed between calls within one child, so that a later call shows
            // whether the program is asked again. The program's log outlives the child and is
            // checked by the parent.
            postconf.setBody(body);
            try {
                result += mainCfPath() + "\n";
            } catch (const PostfixConfigurationError& e) {
                result += std::string("error: ") + e.what() + "\n";
            } catch (...) {
                result += "other exception\n";
            }
        }
        writeFile(resultPath, result);
        ::_exit(0);
    }
    // Starts as a failure: if the fork or the wait fails, the status stays -1 and is not taken for
    // a clean exit.
    int status = -1;
    ::waitpid(child, &status, 0);
    return status == 0 ? readFile(resultPath) : "child failed";
}

TEST_F(PostconfTest, MainCfPathFallsBackToTheBuiltInDirectoryAndIsComputedOnce)
{
    StandInProgram postconf("/usr/sbin/postconf", "");
    // The second argument is config_directory in the plain read, which therefore exits with 1, and
    // -d in the read of the default, which prints the directory.
    const std::string configuredFails = "[ \"$2\" = -d ] && echo /etc/halvo-default || exit 1";
    EXPECT_EQ("/etc/halvo-default/main.cf\n/etc/halvo-default/main.cf\n",
              mainCfPathCallsInAChild(postconf, {configuredFails, "echo /etc/other"}));
    // Two runs for two calls: both belong to the first call, and the second is answered from the
    // stored path although the body has changed by then.
    EXPECT_EQ("[-h][config_directory]\n[-h][-d][config_directory]\n", postconf.log());
}

// The fallback to the default follows a failed read, not an empty one: "exit 1" costs two runs,
// while a bare "echo" costs one and is an error at once. An empty default is an error as well.
// None of the three failures is remembered, so the fourth call asks again and succeeds. The fifth
// needs no run, although the program would fail by then.
TEST_F(PostconfTest, MainCfPathWithoutADirectoryFailsAndIsTriedAgain)
{
    StandInProgram postconf("/usr/sbin/postconf", "");
    EXPECT_EQ("error: unknown error\n"
              "error: unable to determine Postfix config_directory parameter\n"
              "error: unable to determine Postfix config_directory parameter\n"
              "/etc/halvo-configured/main.cf\n"
              "/etc/halvo-configured/main.cf\n",
              mainCfPathCallsInAChild(postconf, {"exit 1", "echo", "[ \"$2\" = -d ] && echo || exit 1",
                                                 "echo /etc/halvo-configured", "exit 1"}));
    EXPECT_EQ("[-h][config_directory]\n[-h][-d][config_directory]\n"
              "[-h][config_directory]\n"
              "[-h][config_directory]\n[-h][-d][config_directory]\n"
              "[-h][config_directory]\n",
              postconf.log());
}

TEST_F(PostconfTest, MainCfPathIsTheConfiguredDirectorysMainCf)
{
    // Computes the path in the test process itself. The tests that fork need it uncomputed, so
    // they have to run before this one.
    EXPECT_EQ(kMainCf, mainCfPath());
}

}  // namespace

namespace {

// One merge under the marker reject_rbl_client: the list before, the items to put in and the whole
// list expected afterwards.
struct MergeCase {
    const char* initial;
    std::vector<std::string> items;
    const char* expected;
};

// Entries are divided at commas, so "warn_if_reject reject_rbl_client b.example" goes as one
// entry. Each item that is not empty then becomes an entry of its own at the end, with the marker
// in front. A single empty item therefore clears the marked entries and adds none.
TEST_F(PostconfTest, MergeListParameterDropsEveryMarkedEntryAndAppendsTheItems)
{
    const MergeCase cases[] = {
        {"permit_mynetworks, reject_rbl_client old.example, reject_unauth_destination", {},
         "permit_mynetworks, reject_unauth_destination"},
        {"", {"zen.example"}, "reject_rbl_client zen.example"},
        // The marker anywhere in an entry drops it; empty items add nothing.
        {"check_client_access hash:/etc/x, warn_if_reject reject_rbl_client b.example, permit",
         {"a.example", "", "c.example"},
         "check_client_access hash:/etc/x, permit, reject_rbl_client a.example, reject_rbl_client c.example"},
        {"reject_rbl_client a.example", {""}, ""},
        // Written also when nothing changes.
        {"permit, reject", {}, "permit, reject"},
    };
    for (const MergeCase& c : cases) {
        setParameter("smtpd_client_restrictions", c.initial);
        const ino_t inode = mainCfInode();
        mergeListParameter(kMainCf, "smtpd_client_restrictions", "reject_rbl_client", c.items.begin(), c.items.end());
        EXPECT_EQ(std::string(c.expected) + "\n", readBack("smtpd_client_restrictions")) << c.initial;
        // Unlike adding or removing a value, a merge writes every time, even for the last case,
        // whose text stays the same.
        EXPECT_NE(inode, mainCfInode()) << c.initial;
    }
}

// A stand-in postconf that prints two parameters when asked for names,
// "lazy" for a "-h" read, and tells whether an edit holds the lock.
std::string deferredProbe()
{
    // The redirection covers the whole condition, so either answer ends up in the log.
    const std::string lockState =
        "if flock -n " + lockFilePath(kMainCf) + " true; then echo free; else echo held; fi >> " +
        StandInProgram::logPath();
    // A read of several names has a parameter name as its first argument and lands in the last
    // branch. The -h branch logs no lock state, so such a read leaves its argument line alone. One
    // of the names asked for by the tests is not printed, which stands for a parameter postconf
    // does not know.
    return "case \"$1\" in\n"
           "-h) echo lazy ;;\n"
           "-e) " + lockState + " ;;\n"
           "*) " + lockState + "; printf 'mydestination = a, b\\nrelayhost =\\n' ;;\n"
           "esac\n"
           "exit 0";
}

// Follows one deferred run from its first read to its commit, with the log as the measure of when
// postconf is started.
TEST_F(PostconfTest, DeferredMainCfReadsAtItsStartAndWritesOnceAtItsCommit)
{
    StandInProgram postconf("/usr/sbin/postconf", deferredProbe());
    {
        // The named parameters are read together in one run, without the lock, so other writers
        // are not held up while the changes are prepared.
        DeferredMainCf deferred({"mydestination", "relayhost", "unknown_parameter"});
        // Answered from that first read. A name postconf did not print reads as empty and is not
        // asked for again.
        EXPECT_EQ("a, b", postconfGet("mydestination", false));
        EXPECT_EQ("", postconfGet("relayhost", false));
        EXPECT_EQ("", postconfGet("unknown_parameter", false));
        // The change is applied to the values in memory and noted for the commit, and the next
        // read already shows it.
        postconfAddListValue(kMainCf, "mydestination", "c");
        EXPECT_EQ("a, b, c", postconfGet("mydestination", false));
        postconfSet(kMainCf, "relayhost", "[relay.example]");
        // This name was not given at the start, so it is fetched at its first use and then
        // remembered: the two reads leave one line in the log.
        EXPECT_EQ("lazy", postconfGet("myorigin", false));
        EXPECT_EQ("lazy", postconfGet("myorigin", false));
        postconfSet(kMainCf, "mydestination", "d");
        // A refused value fails at the call and not at the commit, and the relayhost set before it
        // stays in force.
        EXPECT_EQ("error: value of main.cf parameter relayhost holds a line break",
                  outcomeOf([] { postconfSet(kMainCf, "relayhost", "x\ny"); }));
        EXPECT_EQ("[mydestination][relayhost][unknown_parameter]\nfree\n[-h][myorigin]\n", postconf.log());
        // Starting again from "a, b", the noted changes add "c" and then set "d", so "d" alone is
        // written for mydestination. The name fetched late is part of the fresh read, though not
        // of the edit, as nothing set it.
        deferred.commit();
        // Nothing is left to write.
        deferred.commit();
    }
    // With the deferred object gone, a set takes the lock and runs postconf at once again.
    postconfSet(kMainCf, "myorigin", "o");
    // The commit reads every parameter used afresh under the lock before it
    // makes the changes again and writes.
    EXPECT_EQ("[mydestination][relayhost][unknown_parameter]\nfree\n[-h][myorigin]\n"
              "[mydestination][relayhost][unknown_parameter][myorigin]\nheld\n"
              "[-e][mydestination=d][relayhost=[relay.example]]\nheld\n"
              "[-e][myorigin=o]\nheld\n",
              postconf.log());
}

// A change that fails keeps nothing: neither its values nor itself for the
// commit.
TEST_F(PostconfTest, DeferredMainCfKeepsNothingOfAFailedChange)
{
    StandInProgram postconf("/usr/sbin/postconf", deferredProbe());
    DeferredMainCf deferred({"mydestination", "relayhost"});
    // The setting is made before the exception, so there is something to undo. The error itself
    // passes through the change to the caller.
    EXPECT_EQ("error: half way", outcomeOf([] {
                  changeMainCf(kMainCf, [] {
                      postconfSet(kMainCf, "relayhost", "[half.example]");
                      throw PostfixConfigurationError("half way");
                  });
              }));
    // The value is back to what the first read gave, not the one set half way.
    EXPECT_EQ("", postconfGet("relayhost", false));
    // A later change still works after the failed one, and the commit carries it alone: the edit
    // below has no relayhost.
    postconfAddListValue(kMainCf, "mydestination", "c");
    deferred.commit();
    EXPECT_EQ("[mydestination][relayhost]\nfree\n"
              "[mydestination][relayhost]\nheld\n"
              "[-e][mydestination=a, b, c]\nheld\n",
              postconf.log());
}

// Parameters new to main.cf, written in one run, come out in the same order
// from the same main.cf every time.
TEST_F(PostconfTest, ParametersNewToMainCfAreWrittenInTheSameOrderEachTime)
{
    // Both rounds start from this text, so a difference between the results can come from the
    // order of the new lines alone.
    const std::string before = postmap_test::readFile(kMainCf);
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"smtpd_timeout", "301s"},          {"smtpd_proxy_timeout", "101s"},
        {"disable_vrfy_command", "yes"},    {"smtp_send_xforward_command", "yes"},
        {"virtual_mailbox_base", "/srv/m"}, {"message_size_limit", "1000001"},
        {"smtp_helo_timeout", "299s"},      {"smtpd_helo_required", "yes"},
        {"delay_warning_time", "4h"},       {"maximal_queue_lifetime", "4d"}};
    std::vector<std::string> written;
    for (int round = 0; round < 2; ++round) {
        postmap_test::writeFile(kMainCf, before);
        postconf_test::backdateMainCf();
        // No names are read at the start, which is allowed: setting a parameter does not need its
        // old value.
        DeferredMainCf deferred({});
        for (const auto& setting : settings)
            postconfSet(kMainCf, setting.first, setting.second);
        deferred.commit();
        written.push_back(postmap_test::readFile(kMainCf));
    }
    // Makes sure that the settings arrived. Two untouched files would be equal as well and would
    // pass the comparison below.
    EXPECT_NE(std::string::npos, written[0].find("maximal_queue_lifetime = 4d\n"));
    EXPECT_EQ(written[0], written[1]);
}

// Leaving the scope drops the noted changes: the log holds the first read and neither a fresh read
// nor an edit.
TEST_F(PostconfTest, DeferredMainCfEndedWithoutCommitWritesNothing)
{
    StandInProgram postconf("/usr/sbin/postconf", deferredProbe());
    {
        DeferredMainCf deferred({"mydestination"});
        postconfSet(kMainCf, "mydestination", "x");
    }
    EXPECT_EQ("[mydestination]\nfree\n", postconf.log());
}

// Kept after the mainCfPath tests: a commit computes the path once for the
// whole process, which those tests need uncomputed.
// Another writer that changes mynetworks while this process waits for the
// lock: its change stays, whether this process changes main.cf at once or at
// the commit of a DeferredMainCf.
TEST_F(PostconfTest, AChangeMadeWhileWaitingForTheLockIsKept)
{
    const struct {
        const char* what;
        std::function<void()> operation;
        const char* expected;
    } cases[] = {
        {"add a value", [] { postconfAddListValue(kMainCf, "mynetworks", "192.0.2.2/32"); },
         "127.0.0.0/8, 198.51.100.0/24, 192.0.2.2/32\n"},
        {"remove a value", [] { postconfRemoveListValue(kMainCf, "mynetworks", "127.0.0.0/8"); },
         "198.51.100.0/24\n"},
    };
    for (const auto& c : cases) {
        for (const bool deferredRun : {false, true}) {
            const std::string label = std::string(c.what) + (deferredRun ? ", deferred" : "");
            setParameter("mynetworks", "127.0.0.0/8");
            // Held by pointer because it exists in the deferred rounds alone and has to live from
            // before the other writer's change until after the commit.
            std::unique_ptr<DeferredMainCf> deferred;
            if (deferredRun) {
                // The operation is made here on the old value, before the other writer starts. The
                // commit therefore has to make it again on the new one.
                deferred.reset(new DeferredMainCf({"mynetworks"}));
                c.operation();
            }
            // The other writer has to own the lock before this process goes on, or the two changes
            // would simply follow each other and the wait would not be tested.
            MainCfLockHolder other([] { setParameter("mynetworks", "127.0.0.0/8, 198.51.100.0/24"); });
            ASSERT_TRUE(other.held()) << label;
            if (deferredRun)
                deferred->commit();
            else
                c.operation();
            // A result of 0 confirms that the other writer finished its change, without which the
            // expected value would say nothing.
            EXPECT_EQ(0, other.wait()) << label;
            // Ends the deferred run before main.cf is read back and before the next round stores
            // its initial value directly.
            deferred.reset();
            EXPECT_EQ(c.expected, readBack("mynetworks")) << label;
        }
    }
}

}  // namespace
