// The panel configuration reader on the real /etc/oxa/oxa.conf of the
// sandbox. The file is loaded once per process, so every case runs in a
// child process of its own: the child lays out the file, makes its lookups
// and writes a transcript (lookup results and the log records of the hooks)
// into a pipe; the parent compares the whole transcript.

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/config.h"
#include "foundation/syslib/installer_debug.h"
#include "foundation/syslib/error_log.h"
#include "tests/support/AsProgram.h"

namespace {

// What the child did and saw, in order.
std::string transcript;

// Line feeds and carriage returns are shown escaped, so that one record is
// one line of the transcript.
std::string escaped(const std::string& text)
{
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += "\\n";
        else if (c == '\r')
            result += "\\r";
        else
            result += c;
    }
    return result;
}

// The hook for callers that already hold a va_list. It appends to the same string as run_case
// does, so log records and lookup results stand in the transcript in the order they happened.
void record_logv(int priority, const char* format, va_list args)
{
    char message[8192];
    // vsnprintf stores at most 8191 characters and the terminator here, so a longer message is cut
    // and does not overrun the buffer.
    vsnprintf(message, sizeof message, format, args);
    // The message is escaped but the line feed added here is not. A record "Expected a value\n"
    // therefore ends in a visible backslash and n, then the real line end, which is why the
    // expected texts carry both forms.
    transcript += "log " + std::to_string(priority) + ": " + escaped(message) + "\n";
}

// Forwards to record_logv so that a record looks the same whichever of the two hooks the reader
// calls.
void record_log(int priority, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    record_logv(priority, format, args);
    va_end(args);
}

// A std::string must not be built from a null pointer, so a lookup that found nothing is turned
// into text before it is joined to the transcript.
std::string shown(const char* value)
{
    return value != nullptr ? value : "(null)";
}

// One action of a case. Value reads index; Lookup and ValueByName read text as a key name,
// WriteFile reads it as the new file contents, and Load reads neither. The builders below fill the
// field that a kind does not read with 0 or an empty string.
struct Step {
    enum Kind { Value, Lookup, ValueByName, WriteFile, Load } kind;
    int index;
    std::string text;
};

Step value(int index) { return {Step::Value, index, ""}; }
Step lookup(const std::string& name) { return {Step::Lookup, 0, name}; }
Step by_name(const std::string& name) { return {Step::ValueByName, 0, name}; }
Step write_file(const std::string& contents) { return {Step::WriteFile, 0, contents}; }
Step load() { return {Step::Load, 0, ""}; }

// What stands at the configuration path before the first step: a file with the contents of the
// case, nothing, or a directory. The directory makes reading fail with "Is a directory", a
// different failure from the missing file.
enum class Layout { File, Missing, Directory };

// contents is written only for Layout::File; the other layouts leave it unread. expected is the
// complete transcript, so an extra or missing log record fails a case just as a wrong value does.
struct ConfCase {
    std::string title;
    Layout layout;
    std::string contents;
    std::vector<Step> steps;
    std::string expected;
};

// remove() deletes a file and also an empty directory, so what a Directory case made goes too. Its
// result is ignored, since the path may be absent already.
void remove_config_path()
{
    remove(OXA_CONF_PATH);
}

bool write_config(const std::string& contents)
{
    // Opening a directory for writing fails, so whatever stands at the path is removed first and
    // not just truncated.
    remove_config_path();
    FILE* file = fopen(OXA_CONF_PATH, "w");
    if (file == nullptr)
        return false;
    bool written = fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    // fclose stands first so that the stream is closed even after a short write. It also flushes
    // the buffered bytes, so an error that shows up only then is reported as a failure as well.
    return fclose(file) == 0 && written;
}

// Runs in the child: lays out the path, then the steps.
void run_case(const ConfCase& c)
{
    // The hooks must be in place before the first step, because that step may load the file and
    // log. They are set in the child, so the hooks of the test program stay as they were.
    halvo_log = record_log;
    halvo_logv = record_logv;
    // The path outlives the child that wrote it. Without this removal a Missing case would find
    // the file of an earlier case, and mkdir would fail for a Directory case.
    remove_config_path();
    // A failed setup is written into the transcript and not asserted, as the comparison takes
    // place in the parent; the mismatch there shows the reason.
    if (c.layout == Layout::File && !write_config(c.contents))
        transcript += "cannot write " OXA_CONF_PATH "\n";
    if (c.layout == Layout::Directory && mkdir(OXA_CONF_PATH, 0755) != 0)
        transcript += "cannot make the directory " OXA_CONF_PATH "\n";

    // The steps share one process, so a load made by one step is what the later ones see. A case
    // about repeated loading depends on this order.
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Value:
            // The right-hand side is computed before the append, and the hooks add to transcript
            // while conf_value runs. Log records of a load therefore come before the line of the
            // lookup that caused it; the other lookups and conf_load follow the same rule.
            transcript += "conf_value(" + std::to_string(step.index) + ") = " +
                          shown(conf_value(step.index)) + "\n";
            break;
        case Step::Lookup:
            transcript += "conf_lookup(" + step.text + ") = " +
                          shown(conf_lookup(step.text.c_str())) + "\n";
            break;
        case Step::ValueByName:
            transcript += "conf_value_by_name(" + step.text + ") = " +
                          shown(conf_value_by_name(step.text.c_str())) + "\n";
            break;
        // Replaces the file in the middle of a case. This shows whether a later lookup reads the
        // file again: after failed loads, the value /opt/later is expected from the new contents.
        case Step::WriteFile:
            transcript += write_config(step.text) ? "file written\n" : "cannot write the file\n";
            break;
        case Step::Load:
            transcript += "conf_load() = " + std::to_string(conf_load()) + "\n";
            break;
        }
    }
}

// Forks, runs the case in the child and returns its transcript.
std::string transcript_of(const ConfCase& c)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return std::string("pipe: ") + strerror(errno);
    // fork copies unwritten stdio buffers, so text left in them could be printed by both
    // processes.
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0)
        return std::string("fork: ") + strerror(errno);
    if (child == 0) {
        close(pipe_fds[0]);
        halvo::asProgram([&] { run_case(c); });
        const char* data = transcript.data();
        size_t left = transcript.size();
        // write may take fewer bytes than it was given, so the loop goes on from where it stopped:
        // of 100 bytes with 60 written, data moves on by 60 and 40 are left.
        while (left > 0) {
            ssize_t written = write(pipe_fds[1], data, left);
            // The parent reports this exit code as a wait status, which on Linux is 2 * 256, so
            // the text ends with "wait status 512".
            if (written <= 0)
                _exit(2);
            data += written;
            left -= static_cast<size_t>(written);
        }
        // The child is a copy of the test runner. Returning from here would make it carry on with
        // the remaining tests, so it has to leave at once.
        _exit(0);
    }
    // The parent must give up its own copy of the write end. As long as one is open, read never
    // reports the end and the loop below would hang.
    close(pipe_fds[1]);
    std::string result;
    char buffer[4096];
    ssize_t received;
    // The pipe is drained before waitpid. In the other order a child with more text than the pipe
    // holds would block in write while the parent waited for its exit.
    while ((received = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<size_t>(received));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A normal end adds nothing, so the expected texts have no line for it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result += "child ended with wait status " + std::to_string(status) + "\n";
    return result;
}

// Fifty keys in reverse order: the table grows past its first room of 20
// and past the doubled 40, and lookups then go through the sorted table.
std::string many_keys()
{
    // The result runs from "KEY49 value 49" down to "KEY00 value 0". The two digits in the name
    // make byte order equal to number order once the table is sorted.
    std::string contents;
    for (int i = 49; i >= 0; --i) {
        char line[64];
        snprintf(line, sizeof line, "KEY%02d value %d\n", i, i);
        contents += line;
    }
    return contents;
}

// One failed open as record_logv writes it. It must stay above kCases, whose expected texts are
// built from it: objects at namespace scope in one source file are initialized in the order of
// their definitions.
const std::string kOpenFailure =
    "log 12: unable to open configuration file /etc/oxa/oxa.conf: No such file or directory\\n\n";

// The expected lines show keys as numbers, such as 27 for CONF_PRODUCT_ROOT_D, so renumbering the
// keys changes these texts. In the missing-file case kOpenFailure occurs five times: for the two
// defaults, the lookup, the default before load() and load() itself, with the third default
// counted among them as key 0. After the file is written it no longer occurs.
const ConfCase kCases[] = {
    {"comments, blanks and a trailing comment are not part of values", Layout::File,
     "# Panel configuration\n"
     "   # an indented comment\n"
     "\n"
     "  \t \n"
     "PRODUCT_ROOT_D /opt/x   # product root\n"
     "HTTPD_SERVICE\t\tapache2\n"
     "DUMP_D   /var/lib/my  dumps  \n"
     "  MYSQL_SOCKET /run/mysqld/mysqld.sock#no blank before the comment\n",
     {value(CONF_PRODUCT_ROOT_D), value(CONF_HTTPD_SERVICE), value(CONF_DUMP_D),
      value(CONF_MYSQL_SOCKET), value(CONF_HALVO_MAILNAMES_D)},
     "conf_value(27) = /opt/x\n"
     "conf_value(22) = apache2\n"
     "conf_value(18) = /var/lib/my  dumps\n"
     "conf_value(28) = /run/mysqld/mysqld.sock\n"
     "conf_value(1) = /var/qmail/mailnames\n"},

    {"CRLF line ends are not part of values", Layout::File,
     "PRODUCT_ROOT_D /opt/x\r\n"
     "HTTPD_SERVICE apache2   # web server\r\n"
     "HTTPD_VHOSTS_D /srv/www\r",
     {value(CONF_PRODUCT_ROOT_D), value(CONF_HTTPD_SERVICE), value(CONF_HTTPD_VHOSTS_D)},
     "conf_value(27) = /opt/x\n"
     "conf_value(22) = apache2\n"
     "conf_value(26) = /srv/www\n"},

    {"malformed lines are logged and skipped, later lines still read", Layout::File,
     "PRODUCT_ROOT_D=/opt/x\n"
     "HTTPD_SERVICE\n"
     "HTTPD_LOG_D   # only a comment\n"
     "MYSQL_SOCKET /run/s.sock\n"
     "DUMP_D",
     {value(CONF_PRODUCT_ROOT_D), value(CONF_HTTPD_SERVICE), value(CONF_HTTPD_LOG_D),
      value(CONF_MYSQL_SOCKET), value(CONF_DUMP_D)},
     "log 12: Invalid variable definition PRODUCT_ROOT_D=/opt/x\\n\\nExpected a space after "
     "variable name\\n\n"
     "log 12: Invalid variable definition HTTPD_SERVICE\\n\\nExpected a value\n"
     "log 12: Invalid variable definition HTTPD_LOG_D   # only a comment\\n\\nExpected a value\n"
     "log 12: Invalid variable definition DUMP_D\\nExpected a space after variable name\\n\n"
     "conf_value(27) = /usr/local/oxa\n"
     "conf_value(22) = httpd\n"
     "conf_value(23) = /var/log/httpd\n"
     "conf_value(28) = /run/s.sock\n"
     "conf_value(18) = /var/lib/oxa/dumps\n"},

    {"a name given twice keeps the later value", Layout::File,
     "HTTPD_SERVICE httpd\n"
     "PRODUCT_ROOT_D /opt/first\n"
     "HTTPD_SERVICE apache2\n"
     "PRODUCT_ROOT_D /opt/second\n",
     {value(CONF_HTTPD_SERVICE), value(CONF_PRODUCT_ROOT_D), lookup("PRODUCT_ROOT_D")},
     "conf_value(22) = apache2\n"
     "conf_value(27) = /opt/second\n"
     "conf_lookup(PRODUCT_ROOT_D) = /opt/second\n"},

    {"keys outside the table are read by exact name, without defaults", Layout::File,
     "NO_RESTART_DAEMON 1\n"
     "HTTPD_BIN /usr/sbin/apache2\n"
     "product_root_d /opt/lower\n",
     {lookup("NO_RESTART_DAEMON"), lookup("HTTPD_BIN"), lookup("product_root_d"),
      lookup("PRODUCT_ROOT_D"), lookup("NO_RESTART"), value(CONF_PRODUCT_ROOT_D)},
     "conf_lookup(NO_RESTART_DAEMON) = 1\n"
     "conf_lookup(HTTPD_BIN) = /usr/sbin/apache2\n"
     "conf_lookup(product_root_d) = /opt/lower\n"
     "conf_lookup(PRODUCT_ROOT_D) = (null)\n"
     "conf_lookup(NO_RESTART) = (null)\n"
     "conf_value(27) = /usr/local/oxa\n"},

    {"lookups by key name: table keys with their defaults, the closing sentinel is not one",
     Layout::File,
     "SA_MAX_MAIL_SIZE 1024\n"
     "_MIN_POSSIBLE_OXA_CONF_VAR_NAME named\n"
     "_MAX_POSSIBLE_OXA_CONF_VAR_NAME named too\n",
     {by_name("SA_MAX_MAIL_SIZE"), by_name("HALVO_MAILNAMES_D"),
      by_name("_MIN_POSSIBLE_OXA_CONF_VAR_NAME"), by_name("_MAX_POSSIBLE_OXA_CONF_VAR_NAME"),
      by_name("NO_RESTART_DAEMON"), value(CONF_MAX_POSSIBLE_KEY)},
     "conf_value_by_name(SA_MAX_MAIL_SIZE) = 1024\n"
     "conf_value_by_name(HALVO_MAILNAMES_D) = /var/qmail/mailnames\n"
     "conf_value_by_name(_MIN_POSSIBLE_OXA_CONF_VAR_NAME) = named\n"
     "log 3: variable '_MAX_POSSIBLE_OXA_CONF_VAR_NAME' was found neither in "
     "/etc/oxa/oxa.conf, nor in compile-time defaults\n"
     "conf_value_by_name(_MAX_POSSIBLE_OXA_CONF_VAR_NAME) = (null)\n"
     "log 3: variable 'NO_RESTART_DAEMON' was found neither in /etc/oxa/oxa.conf, nor in "
     "compile-time defaults\n"
     "conf_value_by_name(NO_RESTART_DAEMON) = (null)\n"
     "conf_value(30) = named too\n"},

    {"the table grows and stays searchable", Layout::File, many_keys(),
     {lookup("KEY00"), lookup("KEY19"), lookup("KEY20"), lookup("KEY40"), lookup("KEY49"),
      lookup("KEY50")},
     "conf_lookup(KEY00) = value 0\n"
     "conf_lookup(KEY19) = value 19\n"
     "conf_lookup(KEY20) = value 20\n"
     "conf_lookup(KEY40) = value 40\n"
     "conf_lookup(KEY49) = value 49\n"
     "conf_lookup(KEY50) = (null)\n"},

    {"a missing file gives the defaults, and each lookup tries the load again", Layout::Missing,
     "",
     {value(CONF_PRODUCT_ROOT_D), lookup("NO_RESTART_DAEMON"), value(CONF_MIN_POSSIBLE_KEY),
      value(CONF_MYSQL_SOCKET), load(), write_file("PRODUCT_ROOT_D /opt/later\n"),
      value(CONF_PRODUCT_ROOT_D), value(CONF_HTTPD_SERVICE)},
     kOpenFailure + "conf_value(27) = /usr/local/oxa\n" + kOpenFailure +
         "conf_lookup(NO_RESTART_DAEMON) = (null)\n" + kOpenFailure +
         "conf_value(0) = _MIN_POSSIBLE_OXA_CONF_VAR_VALUE\n" + kOpenFailure +
         "conf_value(28) = /var/lib/mysql/mysql.sock\n" + kOpenFailure +
         "conf_load() = -1\n"
         "file written\n"
         "conf_value(27) = /opt/later\n"
         "conf_value(22) = httpd\n"},

    {"a file that cannot be read fails the load", Layout::Directory, "",
     {load(), value(CONF_SA_MAX_MAIL_SIZE)},
     "log 12: Unable to read configuration file: Is a directory\n"
     "conf_load() = -1\n"
     "log 12: Unable to read configuration file: Is a directory\n"
     "conf_value(29) = 256000\n"},
};

// GoogleTest finds this by the namespace of the argument, so it has to stay beside ConfCase.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const ConfCase& c, std::ostream* out) { *out << c.title; }

class ConfigFile : public ::testing::TestWithParam<ConfCase> {};

TEST_P(ConfigFile, ReadsTheFileOnceWithItsDefaults)
{
    // The assertion comes before the fork because the child deletes the configuration file as its
    // first act. Outside the sandbox the test stops here and leaves the file alone.
    ASSERT_NE(nullptr, getenv("HALVO_SANDBOX")) << "writes " OXA_CONF_PATH
                                                   ": run inside tests/sandbox/run";
    EXPECT_EQ(GetParam().expected, transcript_of(GetParam())) << GetParam().title;
}

// An entry added to kCases becomes a test of its own without further code; its name ends in its
// position in the array.
INSTANTIATE_TEST_SUITE_P(Cases, ConfigFile, ::testing::ValuesIn(kCases));

// The installer's progress switch: set and not exactly "0".
TEST(InstallerDebug, IsOnForAnyValueButZero)
{
    // A null value stands for an unset variable, which differs from an empty one: unset gives 0,
    // empty gives 1. "00" and "0 " give 1, so the text is compared whole and not read as a number.
    const struct {
        const char* value;
        int expected;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"1", 1}, {"", 1}, {"00", 1}, {"0 ", 1}};
    for (const auto& c : cases) {
        // setenv needs a real string, so the unset case goes its own way.
        if (c.value == nullptr)
            unsetenv("HALVO_INSTALLER_DEBUG");
        else
            setenv("HALVO_INSTALLER_DEBUG", c.value, 1);
        EXPECT_EQ(c.expected, installer_debug_enabled()) << (c.value == nullptr ? "(unset)" : c.value);
    }
    // This test runs in the test process itself, so the variable would stay set for later tests
    // and the children they fork.
    unsetenv("HALVO_INSTALLER_DEBUG");
}

// The table on its own, as the loader uses it: an unsorted table is searched
// linearly, a name set again keeps its place, sorting is byte-wise.
TEST(ConfTable, SetGetAndSort)
{
    conf_table* table = conf_table_new();
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(0, conf_table_set(table, "b", "1"));
    EXPECT_EQ(0, conf_table_set(table, "a", "2"));
    EXPECT_EQ(0, conf_table_set(table, "B", "3"));
    // The second "b" replaces the value of the first pair and adds none, so three pairs are left
    // although four calls were made.
    EXPECT_EQ(0, conf_table_set(table, "b", "4"));
    EXPECT_EQ(0, table->sorted);
    EXPECT_STREQ("4", conf_table_get(table, "b"));
    // From here on lookups meet a sorted table. Upper case sorts first in byte order: B is 66, a
    // is 97 and b is 98.
    conf_table_sort(table);
    std::string order;
    // Joining the pairs into one text lets a single comparison check their number, their order and
    // their values.
    for (size_t i = 0; i < table->used; ++i)
        order += std::string(table->pairs[i].name) + "=" + table->pairs[i].value + " ";
    EXPECT_EQ("B=3 a=2 b=4 ", order);
    EXPECT_STREQ("2", conf_table_get(table, "a"));
    EXPECT_EQ(nullptr, conf_table_get(table, "c"));
    conf_table_free(table);
}

}  // namespace
