// mxadm's mail-handler commands run as the program on handlers.db at its
// real path: the whole table after each command beside its stdout, stderr
// and exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "mail/handlersdb/handlers_db.h"
#include "tests/support/handlers_table_rows.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/golden.h"

namespace {

using halvo::testing::golden;
using halvo::testing::ProgramRun;
using halvo::testing::runProgram;
using Rows = std::vector<std::string>;

// The fixture, the handlersdb library calls made in this process and the mxadm child process all
// work on this one file, so two cases cannot run at the same time on one machine.
const char kDatabase[] = HANDLERS_DB_DEFAULT_PATH;

// The library's messages reach stderr through syslog's copy, which carries
// the process id: "mxadm[PID]: " stands for it.
std::string withoutPid(const std::string& text) {
    // The multiline flag lets ^ match after each newline, so a report of several log lines loses
    // the id on every one of them, while the same pattern in the middle of a line stays. The
    // expression is static because compiling it is costly and the text does not change between
    // calls.
    static const std::regex pid("^mxadm\\[[0-9]+\\]: ", std::regex::multiline);
    return std::regex_replace(text, pid, "mxadm[PID]: ");
}

// Every case starts from these handlers, in the table's order.
struct Seed {
    int priority;
    handler_type type;
    handler_queue queue;
    const char* name;
    // Null for the global handler, which the table then shows under the address "all".
    const char* address;
    int enabled;
};

const Seed seeds[] = {
    {10, HANDLER_TYPE_GLOBAL, HANDLER_QUEUE_BEFORE_QUEUE, "spam", nullptr, 1},
    {40, HANDLER_TYPE_RECIPIENT_DOMAIN, HANDLER_QUEUE_BEFORE_LOCAL, "check", "example.com", 1},
    {20, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "info@example.com", 1},
    {30, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "reply", "info@example.com", 1},
    {50, HANDLER_TYPE_SENDER, HANDLER_QUEUE_BEFORE_REMOTE, "check", "info@example.org", 0},
    {20, HANDLER_TYPE_RECIPIENT, HANDLER_QUEUE_BEFORE_LOCAL, "check", "sales@example.com", 1},
};

// The fields of a row are address, name, queue, type, priority, executable, context, protected and
// enabled. The third and fourth are the enum numbers: "2 1 20" is before-local, recipient,
// priority 20. Rows are ordered by address and then name, not by priority, which is why the row
// with 40 stands before the one with 20. The cases build their expected tables from these strings
// by index, so a change of order here changes the meaning of every seeded[n] below.
const Rows seeded = {
    "all spam 1 4 10 /opt/hooks/run none 0 1",
    "example.com check 2 3 40 /opt/hooks/run none 0 1",
    "info@example.com check 2 1 20 /opt/hooks/run none 0 1",
    "info@example.com reply 2 1 30 /opt/hooks/run none 0 1",
    "info@example.org check 3 0 50 /opt/hooks/run none 0 0",
    "sales@example.com check 2 1 20 /opt/hooks/run none 0 1",
};

class HandlersTable : public ::testing::Test {
protected:
    // An ASSERT that fails in here ends the setup, and googletest then skips the test body, so a
    // case does not run against a half-filled table.
    void SetUp() override {
        // Rows left by the case before must not survive into this one. The result is ignored
        // because on a first run there may be no file to remove.
        unlink(kDatabase);
        ASSERT_EQ(0, handlers_db_create());
        for (const Seed& seed : seeds) {
            handler_record record;
            // The fields not set below keep the values given by this call. No seed sets a context,
            // for example, and the rows show "none" for it.
            handler_record_init(&record);
            record.priority = seed.priority;
            record.type = seed.type;
            record.queue = seed.queue;
            // The record holds plain char pointers, so the literals are only lent to it through
            // the casts. They must not be written through or freed, and nothing here releases the
            // record.
            record.name = const_cast<char*>(seed.name);
            record.address = const_cast<char*>(seed.address);
            record.executable = const_cast<char*>("/opt/hooks/run");
            record.enabled = seed.enabled;
            ASSERT_EQ(0, handlers_insert(nullptr, &record));
        }
        // Checking the start once per case means that a later difference comes from the command
        // and not from the seeding, such as the null address that becomes "all".
        ASSERT_EQ(seeded, handlers_table_rows());
    }
};

// One run and all that it must leave behind. Rows are compared for refused commands as well, so a
// command that reports an error after a partial change still fails its case.
struct CommandCase {
    std::string title;
    std::vector<std::string> arguments;
    int status;
    std::string out;  // its last line, when it ends in ".txt", names a golden file
    // Compared in full after the process id is replaced; unlike the expected output, it is not
    // searched for a golden file name.
    std::string err;
    Rows rows;  // the whole table afterwards
};

// Googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of CommandCase. Without it a failing case would be described by the bytes of the struct instead
// of its title.
void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.title; }

// The text with its last line replaced by the golden file it names, when
// that line ends in ".txt".
std::string expand(const std::string& text) {
    const std::string suffix = ".txt";
    // The size test comes first because the subtraction in the comparison would wrap round for a
    // text shorter than the suffix, the empty one included. A bare ".txt" has no file name in
    // front of it and is returned as it is.
    if (text.size() <= suffix.size() ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return text;
    // For "message\nadd-handler-help.txt" the last line starts after the newline, so "message\n"
    // is kept and only the rest is looked up. A text that is just the file name has no newline,
    // and the whole of it is looked up.
    const std::string::size_type lineStart = text.rfind('\n') + 1;  // npos + 1 is 0
    return text.substr(0, lineStart) + golden(text.substr(lineStart));
}

// The program's output is compared without replacing the process id, since log lines are expected
// on stderr alone. EXPECT is used throughout, so one failing case shows its status and both
// streams together.
void expectCommand(const CommandCase& c) {
    const ProgramRun run = runProgram(HALVO_MXADM, c.arguments);
    EXPECT_EQ(c.status, run.status);
    EXPECT_EQ(expand(c.out), run.out);
    EXPECT_EQ(c.err, withoutPid(run.err));
}

// HandlersTable already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base. The table is seeded afresh
// for each parameter.
class HandlerCommand : public HandlersTable, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(HandlerCommand, LeavesTheTableAndTranscriptExpected) {
    expectCommand(GetParam());
    EXPECT_EQ(GetParam().rows, handlers_table_rows());
}

// Leaving out typeName drops the option altogether, which the cases about a missing type name rely
// on. Each value is joined to its option with "=", so a priority such as " -7" reaches the program
// as part of one word, blank and sign included.
std::vector<std::string> addWords(const std::string& type, const std::string& priority,
                                  const std::string& typeName = std::string()) {
    std::vector<std::string> words = {"--add-handler", "--handler-name=new",
                                      "--handler-type=" + type, "--executable=/opt/hooks/new",
                                      "--context=ctx", "--hook=before-data",
                                      "--priority=" + priority};
    if (!typeName.empty())
        words.push_back("--handler-type-name=" + typeName);
    return words;
}

// An uncaught error of this kind is printed on both streams, so the cases below give this text
// twice, once as output and once as stderr. It applies to types other than global, for which the
// type name can be left out.
const std::string missingTypeName =
    "Fatal error: halvo::mail::postfix::mxadm_commands::MissingMandatoryOption(mandatory option "
    "\"--handler-type-name\" is not specified)\n";

INSTANTIATE_TEST_SUITE_P(
    Add, HandlerCommand,
    ::testing::Values(
        CommandCase{"a global handler is stored under all, its type name ignored",
                    addWords("global", "5", "info@example.com"), 0, "", "",
                    {"all new 0 4 5 /opt/hooks/new ctx 0 1", seeded[0], seeded[1], seeded[2],
                     seeded[3], seeded[4], seeded[5]}},
        CommandCase{"the address is stored in lower case, the priority's digits read up to a letter",
                    addWords("recipient", "10abc", "New@Example.COM"), 0, "", "",
                    {seeded[0], seeded[1], seeded[2], seeded[3], seeded[4],
                     "new@example.com new 0 1 10 /opt/hooks/new ctx 0 1", seeded[5]}},
        CommandCase{"a priority without digits is 0",
                    addWords("sender-domain", "abc", "example.net"), 0, "", "",
                    {seeded[0], seeded[1], "example.net new 0 2 0 /opt/hooks/new ctx 0 1",
                     seeded[2], seeded[3], seeded[4], seeded[5]}},
        CommandCase{"a priority with blanks and a sign",
                    addWords("sender", " -7", "a@example.net"), 0, "", "",
                    {"a@example.net new 0 0 -7 /opt/hooks/new ctx 0 1", seeded[0], seeded[1],
                     seeded[2], seeded[3], seeded[4], seeded[5]}},
        CommandCase{"a priority beyond int is held at its end, not wrapped round",
                    addWords("sender", "99999999999", "a@example.net"), 0, "", "",
                    {"a@example.net new 0 0 2147483647 /opt/hooks/new ctx 0 1", seeded[0],
                     seeded[1], seeded[2], seeded[3], seeded[4], seeded[5]}},
        CommandCase{"unknown type and hook names are stored as the unknown numbers",
                    {"--add-handler", "--handler-name=odd", "--handler-type=Global",
                     "--handler-type-name=x@example.net", "--executable=/opt/hooks/odd",
                     "--context=ctx", "--hook=after-queue", "--priority=1"},
                    0, "", "",
                    {seeded[0], seeded[1], seeded[2], seeded[3], seeded[4], seeded[5],
                     "x@example.net odd 4 5 1 /opt/hooks/odd ctx 0 1"}},
        CommandCase{"the same key again replaces the handler, switched on again",
                    {"--add-handler", "--handler-name=check", "--handler-type=sender",
                     "--handler-type-name=info@example.org", "--executable=/opt/hooks/run",
                     "--context=none", "--hook=before-remote", "--priority=60"},
                    0, "", "",
                    {seeded[0], seeded[1], seeded[2], seeded[3],
                     "info@example.org check 3 0 60 /opt/hooks/run none 0 1", seeded[5]}},
        CommandCase{"a handler that is not global needs its type name",
                    addWords("recipient", "5"), 1, missingTypeName, missingTypeName, seeded},
        CommandCase{"a missing mandatory option is an option error",
                    {"--add-handler", "--handler-name=new", "--handler-type=global",
                     "--executable=/opt/hooks/new", "--hook=before-data", "--priority=5"},
                    1, "mandatory option \"--context\" is not specified\nadd-handler-help.txt",
                    "mandatory option \"--context\" is not specified\n", seeded},
        CommandCase{"an option the command does not know",
                    {"--add-handler", "--handler-name=new", "--domain-name=example.com"}, 1,
                    "unrecognised option '--domain-name=example.com'\nadd-handler-help.txt",
                    "unrecognised option '--domain-name=example.com'\n", seeded}));

INSTANTIATE_TEST_SUITE_P(
    Switch, HandlerCommand,
    ::testing::Values(
        CommandCase{"an address switches every handler of that address, not of its domain",
                    {"--disable-handler", "--handler-name=check", "--handler-type=recipient",
                     "--handler-type-name=info@example.com", "--hook=before-local"},
                    0, "", "",
                    {seeded[0], seeded[1], "info@example.com check 2 1 20 /opt/hooks/run none 0 0",
                     "info@example.com reply 2 1 30 /opt/hooks/run none 0 0", seeded[4],
                     seeded[5]}},
        CommandCase{"an address in capitals is its folded form",
                    {"--disable-handler", "--handler-name=check", "--handler-type=recipient",
                     "--handler-type-name=Info@Example.COM", "--hook=before-local"},
                    0, "", "",
                    {seeded[0], seeded[1], "info@example.com check 2 1 20 /opt/hooks/run none 0 0",
                     "info@example.com reply 2 1 30 /opt/hooks/run none 0 0", seeded[4],
                     seeded[5]}},
        CommandCase{"a domain in capitals is its folded form",
                    {"--disable-handler", "--handler-name=check", "--handler-type=recipient-domain",
                     "--handler-type-name=EXAMPLE.com", "--hook=before-local"},
                    0, "", "",
                    {seeded[0], "example.com check 2 3 40 /opt/hooks/run none 0 0",
                     "info@example.com check 2 1 20 /opt/hooks/run none 0 0",
                     "info@example.com reply 2 1 30 /opt/hooks/run none 0 0", seeded[4],
                     "sales@example.com check 2 1 20 /opt/hooks/run none 0 0"}},
        CommandCase{"whatever their name, type and hook",
                    {"--enable-handler", "--handler-name=other", "--handler-type=recipient",
                     "--handler-type-name=info@example.org", "--hook=before-queue"},
                    0, "", "",
                    {seeded[0], seeded[1], seeded[2], seeded[3],
                     "info@example.org check 3 0 50 /opt/hooks/run none 0 1", seeded[5]}},
        CommandCase{"a domain switches its addresses and its own handlers",
                    {"--disable-handler", "--handler-name=check", "--handler-type=recipient-domain",
                     "--handler-type-name=example.com", "--hook=before-local"},
                    0, "", "",
                    {seeded[0], "example.com check 2 3 40 /opt/hooks/run none 0 0",
                     "info@example.com check 2 1 20 /opt/hooks/run none 0 0",
                     "info@example.com reply 2 1 30 /opt/hooks/run none 0 0", seeded[4],
                     "sales@example.com check 2 1 20 /opt/hooks/run none 0 0"}},
        CommandCase{"all switches every handler of the name",
                    {"--disable-handler", "--handler-name=check", "--handler-type=recipient",
                     "--handler-type-name=all", "--hook=before-local"},
                    0, "", "",
                    {seeded[0], "example.com check 2 3 40 /opt/hooks/run none 0 0",
                     "info@example.com check 2 1 20 /opt/hooks/run none 0 0", seeded[3],
                     seeded[4], "sales@example.com check 2 1 20 /opt/hooks/run none 0 0"}},
        CommandCase{"a global handler by name and hook",
                    {"--disable-handler", "--handler-name=spam", "--handler-type=global",
                     "--hook=before-queue"},
                    0, "", "",
                    {"all spam 1 4 10 /opt/hooks/run none 0 0", seeded[1], seeded[2], seeded[3],
                     seeded[4], seeded[5]}},
        CommandCase{"a global handler at another hook is not switched",
                    {"--disable-handler", "--handler-name=spam", "--handler-type=global",
                     "--hook=before-local"},
                    0, "", "", seeded},
        CommandCase{"enabling needs the type name too",
                    {"--enable-handler", "--handler-name=check", "--handler-type=sender",
                     "--hook=before-remote"},
                    1, missingTypeName, missingTypeName, seeded},
        CommandCase{"disabling without the hook is an option error",
                    {"--disable-handler", "--handler-name=spam", "--handler-type=global"}, 1,
                    "mandatory option \"--hook\" is not specified\ndisable-handler-help.txt",
                    "mandatory option \"--hook\" is not specified\n", seeded},
        CommandCase{"enabling with a value left out is an option error",
                    {"--enable-handler", "--handler-name"}, 1,
                    "the required argument for option '--handler-name' is missing\n"
                    "enable-handler-help.txt",
                    "the required argument for option '--handler-name' is missing\n", seeded}));

INSTANTIATE_TEST_SUITE_P(
    Remove, HandlerCommand,
    ::testing::Values(
        CommandCase{"one handler of an address, given in any case",
                    {"--remove-handler", "--handler-name=check", "--handler-type=recipient",
                     "--handler-type-name=Info@Example.com", "--hook=before-local"},
                    0, "", "", {seeded[0], seeded[1], seeded[3], seeded[4], seeded[5]}},
        CommandCase{"all removes the name's handlers of that type and hook for every address",
                    {"--remove-handler", "--handler-name=check", "--handler-type=recipient",
                     "--handler-type-name=all", "--hook=before-local"},
                    0, "", "", {seeded[0], seeded[1], seeded[3], seeded[4]}},
        CommandCase{"a global handler by name and hook",
                    {"--remove-handler", "--handler-name=spam", "--handler-type=global",
                     "--hook=before-queue"},
                    0, "", "", {seeded[1], seeded[2], seeded[3], seeded[4], seeded[5]}},
        CommandCase{"a handler that is not there",
                    {"--remove-handler", "--handler-name=check", "--handler-type=sender",
                     "--handler-type-name=info@example.org", "--hook=before-local"},
                    0, "", "", seeded},
        CommandCase{"removing needs the type name",
                    {"--remove-handler", "--handler-name=check", "--handler-type=recipient",
                     "--hook=before-local"},
                    1, missingTypeName, missingTypeName, seeded},
        CommandCase{"removing with an abbreviated option is an option error",
                    {"--remove-handler", "--handler-name=check", "--handler-type=global",
                     "--ho=before-local"},
                    1, "unrecognised option '--ho=before-local'\nremove-handler-help.txt",
                    "unrecognised option '--ho=before-local'\n", seeded}));

// The two refusals differ in more than one word and are compared byte for byte, so they cannot
// share a constant and must be kept exactly as the program prints them.
const std::string updateRefusal =
    "ERROR: this action is deprecated. Please use the mxhook utlitity\n";
const std::string checkRefusal =
    "ERROR: This action is deprecated. Please use the mxhooks utility\n";

// These commands refuse before they look at their options: "--bogus" is not reported as
// unrecognised, and a complete handler does not get as far as the table.
INSTANTIATE_TEST_SUITE_P(
    Deprecated, HandlerCommand,
    ::testing::Values(
        CommandCase{"update alone", {"--update-handler"}, 1, updateRefusal, updateRefusal, seeded},
        CommandCase{"update with a whole handler",
                    {"--update-handler", "--handler-name=spam", "--handler-type=global",
                     "--executable=/opt/hooks/other", "--context=ctx", "--hook=before-queue",
                     "--priority=1"},
                    1, updateRefusal, updateRefusal, seeded},
        CommandCase{"check with words it does not know",
                    {"--check-handler", "--bogus", "x"}, 1, checkRefusal, checkRefusal, seeded}));

// Help that was asked for goes to stdout only and ends with 0, while the same help after an option
// error follows the message and ends with 1. A help option wins over missing mandatory ones, as
// the enable case without a handler name shows. The deprecated commands answer it with their
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Help, HandlerCommand,
    ::testing::Values(
        CommandCase{"add", {"--add-handler", "--help"}, 0, "add-handler-help.txt", "", seeded},
        CommandCase{"enable, before the options are looked at",
                    {"--enable-handler", "--hook=before-local", "-h"}, 0,
                    "enable-handler-help.txt", "", seeded},
        CommandCase{"disable", {"--disable-handler", "--help"}, 0, "disable-handler-help.txt", "",
                    seeded},
        CommandCase{"remove", {"--remove-handler", "-h"}, 0, "remove-handler-help.txt", "",
                    seeded},
        CommandCase{"update has none", {"--update-handler", "--help"}, 1, updateRefusal,
                    updateRefusal, seeded},
        CommandCase{"check has none", {"--check-handler", "-h"}, 1, checkRefusal, checkRefusal,
                    seeded}));

// Without handlers.db each command that changes it reports the failed open
// and exits with 1; the database is not created on the way.
struct MissingCase {
    // Status, output and message are the same for all commands here, so the arguments are the only
    // thing that varies.
    std::vector<std::string> arguments;
};

// The first word is the command, so a parameter must have at least one argument: front() on an
// empty vector is undefined.
void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.arguments.front(); }

// Not derived from HandlersTable, whose setup would create the very file that has to be absent.
class WithoutDatabase : public ::testing::TestWithParam<MissingCase> {};

TEST_P(WithoutDatabase, ReportsTheOpenFailureAndCreatesNothing) {
    // Another test may have left the database behind, so it is removed in each case and not just
    // once.
    unlink(kDatabase);
    // The title and the rows stay empty because expectCommand reads neither; the table cannot be
    // compared when there is no database. The library's log line appears on stderr only, so the
    // expected output is empty.
    expectCommand({"", GetParam().arguments, 1, "",
                   "mxadm[PID]: Unable to open database /var/lib/halvo/mail/handlers/handlers.db: "
                   "unable to open database file\n",
                   {}});
    // SQLite's plain open creates a missing file, so this check holds the commands to an open that
    // does not. A stray empty database would turn the next run's clear message into one about a
    // missing table.
    struct stat status;
    EXPECT_EQ(-1, stat(kDatabase, &status));
}

// The selections differ on purpose: global, all, a domain and a single address, so that each of
// these forms meets the failed open.
INSTANTIATE_TEST_SUITE_P(
    Commands, WithoutDatabase,
    ::testing::Values(
        MissingCase{addWords("global", "1")},
        MissingCase{{"--enable-handler", "--handler-name=spam", "--handler-type=global",
                     "--hook=before-queue"}},
        MissingCase{{"--disable-handler", "--handler-name=check", "--handler-type=recipient",
                     "--handler-type-name=all", "--hook=before-local"}},
        MissingCase{{"--disable-handler", "--handler-name=check", "--handler-type=recipient",
                     "--handler-type-name=example.com", "--hook=before-local"}},
        MissingCase{{"--remove-handler", "--handler-name=check", "--handler-type=recipient",
                     "--handler-type-name=info@example.com", "--hook=before-local"}}));

// A handlers.db without its table: the library's failure reaches stderr and
// the exit status.
TEST(WithoutTable, TheLibraryFailureIsReported) {
    // The file of an earlier test would bring its handlers table along, and the statement would
    // then succeed.
    unlink(kDatabase);
    sqlite3* database = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(kDatabase, &database));
    // SQLite writes no header until something is stored, so the unrelated table makes this a real
    // database instead of an empty file.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(database, "CREATE TABLE other (x)", nullptr, nullptr, nullptr));
    // Closed before the run so that this process holds no handle or lock on the file while mxadm
    // opens it.
    ASSERT_EQ(SQLITE_OK, sqlite3_close(database));
    // The open succeeds here and the failure comes at preparing the statement, so the message
    // differs from that of a missing file while the exit status is again 1. The quoted statement
    // also explains two of the add cases: LOWER folds the address, and INSERT OR REPLACE lets a
    // second add with the same key take the place of the first.
    expectCommand({"",
                   addWords("recipient", "1", "info@example.com"),
                   1,
                   "",
                   "mxadm[PID]: Unable to prepare SQL statement for query 'INSERT OR REPLACE INTO "
                   "handlers(priority, name, type, address, queue, executable, context, protected, "
                   "enabled) VALUES(?, ?, ?, LOWER(?), ?, ?, ?, ?, ?)': no such table: handlers\n",
                   {}});
}

}  // namespace
