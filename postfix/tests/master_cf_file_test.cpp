// Reading and writing master.cf files, with Debian's own master.cf files and
// the real postconf, which must read every file the writer produces, inside
// the sandbox (its private /var/lock/files and /var/tmp).

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <ios>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/FSError.h"
#include "foundation/errors/PostfixErrors.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/ReplacementFile.h"
#include "foundation/files/ScopedFileLock.h"
#include "tests/support/files_test_support.h"
#include "postfix/MasterCfModule.h"
#include "postfix/MasterCfReader.h"
#include "postfix/MasterCfWriter.h"
#include "postfix/tests/master_cf_test_support.h"
#include "tests/support/postmap_test_support.h"

namespace {

using namespace halvo::mail::postfix;
using files_test::ScratchDir;
using files_test::read_file;
using files_test::write_file;
using master_cf_test::contentText;
using master_cf_test::postconfFieldsOf;

// A file with continuation lines, comment and blank lines inside and after
// entries, "-o" words, blanks at line ends, tabs and an entry of the
// unix-dgram type. (A "#" in the middle of an entry's line is a comment to
// the reader, but words to Postfix; the grammar test covers it.)
const char kHandWritten[] =
    "# Services of a hand-kept master.cf\n"
    "#\n"
    "smtp      inet  n       -       y       -       -       smtpd\n"
    "submission inet n       -       y       -       -       smtpd\n"
    "  -o syslog_name=postfix/submission\n"
    "# inner comment between options\n"
    "\n"
    "  -o smtpd_tls_security_level=encrypt   \n"
    "\t-o smtpd_client_restrictions=permit_sasl_authenticated,reject\n"
    "   \n"
    "postlog   unix-dgram n  -       n       -       1       postlogd\n"
    "tlsmgr    unix  -       -       y       1000?   1       tlsmgr\n"
    "maildrop  unix  -       n       n       -       -       pipe\n"
    "  flags=DRXhu user=vmail argv=/usr/bin/maildrop -d ${recipient}   \n"
    "#last comment\n";

class MasterCfFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(postmap_test::inSandbox()) << "run this test inside tests/sandbox/run";
        // postconf -c wants a main.cf beside the master.cf it reads; a host
        // name spares it the look-up of its own. Dated back, so that
        // postconf does not pause for the new file to cool down.
        write_file(dir / "main.cf", "myhostname = sandbox.halvo.test\n");
        std::filesystem::last_write_time(dir / "main.cf", std::filesystem::file_time_type::clock::now() -
                                                              std::chrono::seconds(10));
    }

    MasterCfContent readFile(const std::string& path)
    {
        MasterCfContent content;
        parseMasterCf(path, content);
        return content;
    }

    // The error text of reading path.
    std::string readFailure(const std::string& path)
    {
        MasterCfContent content;
        try {
            parseMasterCf(path, content);
        } catch (const PostfixConfigurationError& e) {
            return e.what();
        }
        return "(read)";
    }

    // The services as postconf reads the master.cf of the scratch directory;
    // postconf must succeed.
    std::string postconfFields()
    {
        const postmap_test::Run run =
            postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postconf", "-c", dir.path(), "-F"));
        EXPECT_EQ(0, run.status) << run.err;
        return run.out;
    }

    // Writes content to the scratch master.cf, which then holds exactly text
    // with mode 0644 and no temporary file beside it, and which postconf
    // reads as the services the reader finds in it.
    void writeAndCheck(const MasterCfContent& content, const std::string& text)
    {
        writeMasterCf(masterCf(), content);
        EXPECT_EQ(text, read_file(masterCf()));
        struct stat info;
        ASSERT_EQ(0, ::stat(masterCf().c_str(), &info));
        EXPECT_EQ(0100644u, info.st_mode);
        EXPECT_EQ("master.cf\n", files_test::other_entries(dir.path(), "main.cf"));
        MasterCfContent reread;
        if (!text.empty())
            parseMasterCf(masterCf(), reread);
        EXPECT_EQ(postconfFieldsOf(reread), postconfFields());
    }

    std::string masterCf() const { return dir / "master.cf"; }

    ScratchDir dir;
};

TEST_F(MasterCfFileTest, DebianFilesAreReadAsPostfixReadsThemAndWrittenBackByteForByte)
{
    for (const std::string source : {"/usr/share/postfix/master.cf.dist", "/etc/postfix/master.cf"}) {
        const std::string original = read_file(source);
        ASSERT_FALSE(original.empty()) << source;
        const MasterCfContent content = readFile(source);
        EXPECT_EQ(31u, content.modules.size()) << source;
        // Also checks the reader's records against the services postconf finds.
        writeAndCheck(content, original);
    }
}

TEST_F(MasterCfFileTest, ContinuationsCommentsAndOptionWordsAreWrittenBackByteForByte)
{
    write_file(masterCf(), kHandWritten);
    MasterCfContent content = readFile(masterCf());
    // Raw: the two comments at the head, the line of blanks before postlog,
    // the last comment and the empty line after the final line feed.
    EXPECT_EQ(5u, content.lines.size() - content.modules.size());
    EXPECT_EQ("submission/inet n - y -1 -1 [smtpd|-o|syslog_name=postfix/submission|-o|"
              "smtpd_tls_security_level=encrypt|-o|smtpd_client_restrictions=permit_sasl_authenticated,reject]",
              master_cf_test::recordText(content.findModule("submission", MODULE_INET).first));
    writeAndCheck(content, kHandWritten);

    // Without a line feed after its last line the file is written with one.
    const std::string text = kHandWritten;
    write_file(masterCf(), text.substr(0, text.size() - 1));
    writeAndCheck(readFile(masterCf()), text);
}

TEST_F(MasterCfFileTest, ServiceLinesOfNewAndChangedServicesAreReadByPostfix)
{
    MasterCfContent content = readFile("/etc/postfix/master.cf");
    MasterCfModule submission;
    submission.name = "submission";
    submission.privateFlag = false;
    submission.command = {"smtpd", "-o smtpd_enforce_tls=yes", "-o smtpd_sender_restrictions=",
                          "-o smtpd_recipient_restrictions=permit_mynetworks,reject_unauth_destination"};
    content.insertModule(submission, masterCfServiceLine(submission));
    MasterCfModule relay;
    relay.name = "relay";
    relay.type = MODULE_UNIX;
    relay.wakeup = 3000;
    relay.wakeupMark = true;
    relay.maxproc = 2;
    relay.command = {"smtp", "-o smtp_helo_timeout=5"};
    content.insertModule(relay, masterCfServiceLine(relay));

    const std::string debian = read_file("/etc/postfix/master.cf");
    const std::string relayEntry = "relay     unix  -       -       y       -       -       smtp\n"
                                   "        -o syslog_name=postfix/$service_name\n";
    const std::string::size_type relayAt = debian.find(relayEntry);
    ASSERT_NE(std::string::npos, relayAt);
    // The new service follows the last line directly.
    const std::string expected = debian.substr(0, relayAt) +
                                 "relay unix - - n 3000? 2 smtp -o smtp_helo_timeout=5\n" +
                                 debian.substr(relayAt + relayEntry.size()) +
                                 "submission inet n - n - - smtpd -o smtpd_enforce_tls=yes "
                                 "-o smtpd_sender_restrictions= "
                                 "-o smtpd_recipient_restrictions=permit_mynetworks,reject_unauth_destination\n";
    writeAndCheck(content, expected);
}

TEST_F(MasterCfFileTest, EmptyElementsAtTheEndAreDroppedUnlessAllAreEmpty)
{
    struct Case {
        std::vector<std::string> lines;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{"# a", "x unix - - n - - p", ""}, "# a\nx unix - - n - - p\n"},
        {{"# a", "", "", "#b", "", ""}, "# a\n\n\n#b\n"},
        {{"", ""}, "\n\n"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        MasterCfContent content;
        content.lines.assign(c.lines.begin(), c.lines.end());
        writeAndCheck(content, c.text);
    }
    // A written empty file is refused by the reader.
    EXPECT_EQ("unable to open " + masterCf(), readFailure(masterCf()));

    // A file of line feeds only grows by one each time it goes round.
    write_file(masterCf(), "\n");
    writeAndCheck(readFile(masterCf()), "\n\n");
    writeAndCheck(readFile(masterCf()), "\n\n\n");
}

TEST_F(MasterCfFileTest, ModeIsSetWhateverTheUmask)
{
    const mode_t previous = ::umask(077);
    MasterCfContent content;
    content.lines = {"# only a comment"};
    writeAndCheck(content, "# only a comment\n");
    ::umask(previous);
}

TEST_F(MasterCfFileTest, ReadFailuresNameThePath)
{
    write_file(dir / "empty", "");
    write_file(dir / "bad", "# ok\nsmtp inet n - y - - smtpd # a word here\nrelay pass - - n - - smtp\n");
    // An entry that fails on a continuation line is named by its first line.
    write_file(dir / "bad-entry", "a inet\n  - - n - - p\n\nb unix - - n - - q\nc inet - - n\n  ? - p\n");
    write_file(dir / "stray", "# c\n  stray words\n");
    std::filesystem::create_directory(dir / "directory");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir / "missing", "unable to open " + dir / "missing"},
        {dir / "empty", "unable to open " + dir / "empty"},
        {dir / "directory", "unable to open " + dir / "directory"},
        {dir / "bad", "unable to parse " + dir / "bad" + ": line 3"},
        {dir / "bad-entry", "unable to parse " + dir / "bad-entry" + ": line 5"},
        {dir / "stray", "unable to parse " + dir / "stray" + ": line 2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, readFailure(c.first));
}

TEST_F(MasterCfFileTest, WriterWaitsForTheLockOfThePath)
{
    write_file(masterCf(), "# old\n");
    const std::string log = dir / "log";
    const std::string path = masterCf();
    files_test::LockHolder holder([path] { return new halvo::ScopedFileLock(path) != nullptr; }, log);
    ASSERT_TRUE(holder.held());
    holder.release();
    MasterCfContent content;
    content.lines = {"# new"};
    writeMasterCf(masterCf(), content);
    files_test::append_line(log, "written");
    EXPECT_EQ(0, holder.wait());
    EXPECT_EQ("released\nwritten\n", read_file(log));
    EXPECT_EQ("# new\n", read_file(masterCf()));
}

// A writer killed while it writes leaves its private directory beside the
// file, with part of the new text; the next writer, under the lock,
// removes it before it writes.
TEST_F(MasterCfFileTest, TheNextWriterRemovesWhatAKilledWriterLeft)
{
    write_file(masterCf(), kHandWritten);
    const std::string path = masterCf();
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const halvo::ScopedFileLock lock(path);
        halvo::ReplacementFile file(path);
        file.stream() << "# half of a new";
        file.stream().flush();
        ::raise(SIGKILL);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_NE("master.cf\n", files_test::other_entries(dir.path(), "main.cf"));

    MasterCfContent content;
    content.lines = {"# new"};
    writeAndCheck(content, "# new\n");
}

// Each failure leaves the target as it was and no temporary file.
class MasterCfWriteFailureTest : public MasterCfFileTest {
protected:
    void expectUntouched(const std::string& target, const std::string& text)
    {
        EXPECT_EQ(text, read_file(target));
        EXPECT_EQ("", files_test::other_entries(std::filesystem::path(target).parent_path(),
                                                std::filesystem::path(target).filename()));
    }
};

TEST_F(MasterCfWriteFailureTest, FullFileSystem)
{
    const std::string mountPoint = dir / "small";
    std::filesystem::create_directory(mountPoint);
    ASSERT_EQ(0, ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k")) << errno;
    const std::string target = mountPoint + "/master.cf";
    write_file(target, kHandWritten);
    MasterCfContent content;
    content.lines = {"# big", std::string(1 << 20, '#')};
    try {
        writeMasterCf(target, content);
        ADD_FAILURE() << "written";
    } catch (const halvo::mail::FSError& failure) {
        // The new file beside the target, and the cause.
        EXPECT_EQ(0u, std::string(failure.what()).find("write: No space left on device: \"" + target))
            << failure.what();
    }
    expectUntouched(target, kHandWritten);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

TEST_F(MasterCfWriteFailureTest, RenameOntoADirectory)
{
    const std::string target = dir / "sub/master.cf";
    std::filesystem::create_directories(target + "/inside");
    MasterCfContent content;
    content.lines = {"# new"};
    try {
        writeMasterCf(target, content);
        ADD_FAILURE() << "written";
    } catch (const halvo::mail::FSError& e) {
        // The new file, "master.cf" in a private directory "<target>XXXXXX".
        const std::string temporary = e.path1().string();
        EXPECT_EQ(target, temporary.substr(0, target.size()));
        EXPECT_EQ(target.size() + 6 + std::string("/master.cf").size(), temporary.size());
        EXPECT_EQ("/master.cf", temporary.substr(target.size() + 6));
        EXPECT_EQ("rename: Is a directory: \"" + temporary + "\", \"" + target + "\"", e.what());
    }
    EXPECT_EQ("inside\n", files_test::other_entries(target, ""));
    EXPECT_EQ("", files_test::other_entries(dir / "sub", "master.cf"));
}

// A new file that cannot be made beside the target: the SystemError family
// with "mkstemp() failed: ", so two colons before the system's text; the
// target stays as it was.
TEST_F(MasterCfWriteFailureTest, ANewFileThatCannotBeMadeShowsTwoColonsBeforeTheCause)
{
    const std::string readOnly = dir / "read-only";
    std::filesystem::create_directory(readOnly);
    ASSERT_EQ(0, ::mount("tmpfs", readOnly.c_str(), "tmpfs", 0, "size=64k")) << errno;
    write_file(readOnly + "/master.cf", kHandWritten);
    ASSERT_EQ(0, ::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr)) << errno;
    const struct {
        const char* what;
        std::string target;
        std::string failure;
        std::string left;  // the target afterwards, "(none)" when absent
    } cases[] = {
        {"a read-only file system", readOnly + "/master.cf", "mkstemp() failed: : Read-only file system",
         kHandWritten},
        {"a missing directory", dir / "missing/master.cf", "mkstemp() failed: : No such file or directory",
         "(none)"},
    };
    MasterCfContent content;
    content.lines = {"# new"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure = "(written)";
        try {
            writeMasterCf(c.target, content);
        } catch (const halvo::SystemError& e) {
            failure = e.what();
        }
        EXPECT_EQ(c.failure, failure);
        EXPECT_EQ(c.left, files_test::exists(c.target) ? read_file(c.target) : "(none)");
    }
    ::umount2(readOnly.c_str(), MNT_DETACH);
}

TEST_F(MasterCfWriteFailureTest, LockNotAvailable)
{
    write_file(masterCf(), kHandWritten);
    std::filesystem::rename("/var/lock/files", "/var/lock/files.away");
    MasterCfContent content;
    content.lines = {"# new"};
    EXPECT_THROW(writeMasterCf(masterCf(), content), halvo::SystemError);
    std::filesystem::rename("/var/lock/files.away", "/var/lock/files");
    EXPECT_EQ(kHandWritten, read_file(masterCf()));
    EXPECT_EQ("main.cf\n", files_test::other_entries(dir.path(), "master.cf"));
}

}  // namespace
