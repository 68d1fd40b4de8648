// The line editor: every operation and mode over present, missing and odd
// content, the temporary file's fate, owner and mode, and its lock.

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/files/file_str.h"
#include "foundation/files/locked_file.h"
#include "tests/support/AsProgram.h"
#include "tests/support/files_test_support.h"

using files_test::LockHolder;
using files_test::ScratchDir;
using files_test::exists;
using files_test::other_entries;
using files_test::read_file;
using files_test::write_file;

namespace {

// Drives file_str and its one-line form file_str_line over real files in scratch directories, then
// compares the return value, the captured output and what is left on disk. Ordinary edits come
// from a table whose rows use this marker for a file that does not exist; its leading control byte
// keeps it apart from the rows' real content. Other tests plant links or a directory at the path
// or at its temporary name, the path plus ".tmp", fill the file system, or hold or remove the
// lock. Root is needed to change owners and mount a tmpfs.
const char kMissing[] = "\x01missing";
// 4094 + 11 = 4105 bytes, with the text to remove starting at offset 4094. An editor that compared
// a line in pieces of 4094 bytes would take the tail for a whole line and delete it. It must be
// defined before the table, which stores its c_str() during initialisation.
const std::string kLongLine = std::string(4094, 'a') + "./Maildir/\n";

struct EditCase {
    const char* what;
    const char* initial;  // kMissing: no file
    int operation;
    int mode;
    // Without the closing null pointer that file_str needs; the test adds it to a copy.
    std::vector<const char*> lines;
    int result;
    std::string expected;  // kMissing: no file
    // One text serves both streams, so a row cannot describe output that goes to only one of them.
    const char* output;    // on stdout and on stderr; "@" stands for the path
};

const EditCase kEditCases[] = {
    {"prepend", "b\nc\n", FILE_STR_ADD, FILE_STR_PREPEND, {"a"}, 0, "a\nb\nc\n", ""},
    {"prepend keeps own newlines and an unterminated last line", "z", FILE_STR_ADD,
     FILE_STR_PREPEND, {"x\n", "y"}, 0, "x\ny\nz", ""},
    {"prepend to an empty file", "", FILE_STR_ADD, FILE_STR_PREPEND, {"a"}, 0, "a\n", ""},
    {"prepend to a missing file", kMissing, FILE_STR_ADD, FILE_STR_PREPEND, {"a"}, 1, kMissing,
     "Unable to open file @: No such file or directory\n"
     "\nSystem error 2: No such file or directory\n"},
    {"append", "a\n", FILE_STR_ADD, FILE_STR_APPEND, {"b", "c\n"}, 0, "a\nb\nc\n", ""},
    {"append twice the same line", "kx_milter_pop_before_smtp=-b\n", FILE_STR_ADD,
     FILE_STR_APPEND, {"kx_milter_pop_before_smtp=-b"}, 0,
     "kx_milter_pop_before_smtp=-b\nkx_milter_pop_before_smtp=-b\n", ""},
    {"append creates a missing file", kMissing, FILE_STR_ADD, FILE_STR_APPEND, {"b"}, 0, "b\n",
     ""},
    {"add in an unknown mode", "a\n", FILE_STR_ADD, 5, {"b"}, 0, "a\n", ""},
    {"remove equal lines", "b\na\nb\nbb\n b\n", FILE_STR_REMOVE_EQUAL, 0, {"b\n"}, 0,
     "a\nbb\n b\n", ""},
    {"remove an unterminated last line", "./Maildir/.Sent/\n./Maildir/", FILE_STR_REMOVE_EQUAL,
     0, {"./Maildir/"}, 0, "./Maildir/.Sent/\n", ""},
    {"remove equal lines, mode ignored", "a\nb\nc\n", FILE_STR_REMOVE_EQUAL, 7, {"a", "c"}, 0,
     "b\n", ""},
    {"remove keeps a long line whose tail equals the text", kLongLine.c_str(),
     FILE_STR_REMOVE_EQUAL, 0, {"./Maildir/"}, 0, kLongLine, ""},
    {"remove from an empty file", "", FILE_STR_REMOVE_EQUAL, 0, {"a"}, 0, "", ""},
    {"remove from a missing file", kMissing, FILE_STR_REMOVE_EQUAL, 0, {"a"}, 1, kMissing, ""},
    {"remove by prefix", "A=1\nkx_milter_pop_before_smtp=-b\nB=2\nkx_milter_pop_before_smtp\n",
     FILE_STR_REMOVE_MATCHING, FILE_STR_BY_PREFIX, {"kx_milter_pop_before_smtp"}, 0,
     "A=1\nB=2\n", ""},
    {"lines matched by no text are written once", "A=1\nkx=2\nB=3\nC=4\n",
     FILE_STR_REMOVE_MATCHING, FILE_STR_BY_PREFIX, {"kx\n", "B=", "D"}, 0, "A=1\nC=4\n", ""},
    {"remove by suffix", "a@example.com\nb@example.org\nexample.com\nc@example.com",
     FILE_STR_REMOVE_MATCHING, FILE_STR_BY_SUFFIX, {"@example.com\n"}, 0,
     "b@example.org\nexample.com\n", ""},
    {"remove by substring", "one\ntwo\nthree\nfour", FILE_STR_REMOVE_MATCHING,
     FILE_STR_BY_SUBSTRING, {"o"}, 0, "three\n", ""},
    {"substring with a newline needs the line's newline", "a.com\nb.org\nc.com",
     FILE_STR_REMOVE_MATCHING, FILE_STR_BY_SUBSTRING, {"com\n"}, 0, "b.org\nc.com", ""},
    {"remove matching in an unknown mode", "a\nb\n", FILE_STR_REMOVE_MATCHING, 9, {"a"}, 0,
     "a\nb\n", ""},
    {"remove matching from a missing file", kMissing, FILE_STR_REMOVE_MATCHING,
     FILE_STR_BY_PREFIX, {"a"}, 1, kMissing, ""},
    {"unknown operation", "a\n", 7, 0, {"a"}, 0, "a\n", ""},
};

// Turns a row's expected output into the text for this run's scratch path. A text without "@", the
// empty one included, comes back unchanged.
std::string with_path(std::string text, const std::string& path)
{
    // The search restarts at the beginning after each replacement, so the path itself must not
    // contain "@", or the loop would not end.
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, path);
    return text;
}

// Returns 0 when there is no such user. That is also root's uid, so a caller must rule out 0
// before using it as a distinct owner.
uid_t popuser_uid()
{
    const struct passwd* entry = getpwnam("popuser");
    return entry != nullptr ? entry->pw_uid : 0;
}

gid_t popuser_gid()
{
    const struct passwd* entry = getpwnam("popuser");
    return entry != nullptr ? entry->pw_gid : 0;
}

TEST(FileStr, EditsByOperationAndModeAndLeavesNoTemporaryFile)
{
    // With uid 0 the ownership checks below could not tell a preserved owner from a file newly
    // made by root. A nonzero uid also proves that the passwd entry exists, so the gid needs no
    // check of its own.
    ASSERT_NE(popuser_uid(), 0u);
    // Fixes the mode expected of a created file: 0666 under umask 022 gives 0644, whatever the
    // caller's umask was.
    const mode_t previous = umask(022);
    for (const EditCase& c : kEditCases) {
        ScratchDir dir;
        const std::string path = dir / "file";
        // Converting to std::string compares the characters; comparing the two pointers would
        // depend on where the literals are stored.
        const bool existed = std::string(c.initial) != kMissing;
        if (existed) {
            write_file(path, c.initial);
            // The owner and the mode 0640 both differ from what root's newly created file would
            // have (uid 0, 0644). An edit that swaps in a new file therefore passes only if it
            // carries them over.
            ASSERT_EQ(chown(path.c_str(), popuser_uid(), popuser_gid()), 0);
            ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        }
        std::vector<const char*> lines = c.lines;
        // file_str receives no count, so the list has to end with a null pointer.
        lines.push_back(nullptr);

        // Both captures end before the first EXPECT, because a failure message printed during a
        // capture would be swallowed with the output.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const int result = file_str(path.c_str(), lines.data(), c.operation, c.mode);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out, with_path(c.output, path)) << c.what;
        EXPECT_EQ(err, with_path(c.output, path)) << c.what;
        if (c.expected == kMissing) {
            EXPECT_FALSE(exists(path)) << c.what;
            // Nothing is excluded here, so the directory must be empty: a failed edit may leave
            // neither the file nor a temporary one.
            EXPECT_EQ(other_entries(dir.path(), ""), "") << c.what;
            // The remaining checks read and stat the file, which does not exist in these rows.
            continue;
        }
        EXPECT_EQ(read_file(path), c.expected) << c.what;
        EXPECT_EQ(other_entries(dir.path(), "file"), "") << c.what;
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, existed ? popuser_uid() : 0u) << c.what;
        EXPECT_EQ(info.st_gid, existed ? popuser_gid() : 0u) << c.what;
        // The mask drops the file type bits and keeps the permissions together with the setuid,
        // setgid and sticky bits.
        EXPECT_EQ(info.st_mode & 07777, existed ? 0640u : 0644u) << c.what;
    }
    umask(previous);
}

TEST(FileStr, OneLineFormEditsLikeTheList)
{
    ScratchDir dir;
    const std::string path = dir / ".qmail";
    write_file(path, "| true\n./Maildir/\n");
    // The text has no newline, yet it must equal the line "./Maildir/\n", as in the list form.
    EXPECT_EQ(file_str_line(path.c_str(), "./Maildir/", FILE_STR_REMOVE_EQUAL, 0), 0);
    EXPECT_EQ(read_file(path), "| true\n");
}

// The temporary name is fixed, and the directory may be writable by the
// mailname's owner: whatever was planted there is replaced, never followed.
TEST(FileStr, PlantedTemporaryNameIsNeverFollowed)
{
    struct Planted {
        const char* what;
        int operation;
        int mode;
        bool link;            // a symbolic link, or else a regular file
        bool target_exists;   // for a link: whether its target exists
        const char* expected;
    };
    // The edits remove "a" or prepend "x" to "a\nb\n", giving "b\n" or "x\na\nb\n". The dangling
    // link catches an editor that creates a file through the link, which an existing target would
    // not show.
    const Planted kPlanted[] = {
        {"link to a file, removal", FILE_STR_REMOVE_EQUAL, 0, true, true, "b\n"},
        {"link to a file, prepend", FILE_STR_ADD, FILE_STR_PREPEND, true, true, "x\na\nb\n"},
        {"dangling link, removal by prefix", FILE_STR_REMOVE_MATCHING, FILE_STR_BY_PREFIX, true,
         false, "b\n"},
        {"stale regular file, prepend", FILE_STR_ADD, FILE_STR_PREPEND, false, false,
         "x\na\nb\n"},
    };
    for (const Planted& c : kPlanted) {
        ScratchDir dir;
        const std::string path = dir / "file";
        const std::string victim = dir / "victim";
        write_file(path, "a\nb\n");
        if (c.link) {
            if (c.target_exists)
                write_file(victim, "secret\n");
            // symlink() does not look at its target, so the same call makes the dangling link when
            // the victim was not written.
            ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0);
        } else {
            write_file(path + ".tmp", "stale\n");
        }
        const char* lines[] = {c.operation == FILE_STR_ADD ? "x" : "a", nullptr};

        EXPECT_EQ(file_str(path.c_str(), lines, c.operation, c.mode), 0) << c.what;
        EXPECT_EQ(read_file(path), c.expected) << c.what;
        // exists() uses lstat, so even a dangling link left at the temporary name would be found.
        EXPECT_FALSE(exists(path + ".tmp")) << c.what;
        if (c.target_exists)
            EXPECT_EQ(read_file(victim), "secret\n") << c.what;
        else
            EXPECT_FALSE(exists(victim)) << c.what;
    }
}

// The edited path itself may be a link planted by the directory's owner:
// every operation refuses it, and neither the link nor its target changes.
TEST(FileStr, LinkAtThePathIsRefusedByEveryOperation)
{
    struct Linked {
        const char* what;
        int operation;
        int mode;
        bool target_exists;
    };
    // Append has a dangling row of its own because it normally creates a missing file, and here it
    // must not create the link's target.
    const Linked kLinked[] = {
        {"append", FILE_STR_ADD, FILE_STR_APPEND, true},
        {"append to a dangling link", FILE_STR_ADD, FILE_STR_APPEND, false},
        {"prepend", FILE_STR_ADD, FILE_STR_PREPEND, true},
        {"removal", FILE_STR_REMOVE_EQUAL, 0, true},
        {"removal by prefix", FILE_STR_REMOVE_MATCHING, FILE_STR_BY_PREFIX, true},
        {"removal through a dangling link", FILE_STR_REMOVE_EQUAL, 0, false},
    };
    for (const Linked& c : kLinked) {
        ScratchDir dir;
        const std::string path = dir / "file";
        const std::string victim = dir / "victim";
        if (c.target_exists) {
            write_file(victim, "a\nsecret\n");
            // A mode unlike the usual 0644 of a new file, so that replacing the target or changing
            // its mode through the link would show.
            ASSERT_EQ(chmod(victim.c_str(), 0640), 0);
        }
        ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);

        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        // The same text suits every row: the victim's first line is "a", so a removal that
        // followed the link would delete it, and an addition would put in a second one.
        const int result = file_str_line(path.c_str(), "a", c.operation, c.mode);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();

        const std::string loop = "Too many levels of symbolic links";
        EXPECT_EQ(result, 1) << c.what;
        // 40 is ELOOP on Linux, the error of opening a symbolic link with O_NOFOLLOW. A dangling
        // link must give it too, not "No such file or directory".
        EXPECT_EQ(err, "Unable to open file " + path + ": " + loop + "\n\nSystem error 40: " + loop +
                           "\n")
            << c.what;
        EXPECT_EQ(out, err) << c.what;
        struct stat status;
        // lstat looks at the link itself; stat would follow it and fail on the dangling rows.
        ASSERT_EQ(lstat(path.c_str(), &status), 0) << c.what;
        EXPECT_TRUE(S_ISLNK(status.st_mode)) << c.what;
        EXPECT_FALSE(exists(path + ".tmp")) << c.what;
        if (c.target_exists) {
            EXPECT_EQ(read_file(victim), "a\nsecret\n") << c.what;
            ASSERT_EQ(stat(victim.c_str(), &status), 0) << c.what;
            EXPECT_EQ(status.st_mode & 07777, 0640u) << c.what;
        } else {
            EXPECT_FALSE(exists(victim)) << c.what;
        }
    }
}

TEST(FileStr, TemporaryFileThatCannotBeMadeIsReportedOnStderrOnly)
{
    ScratchDir dir;
    const std::string path = dir / "file";
    write_file(path, "a\nb\n");
    ASSERT_EQ(mkdir((path + ".tmp").c_str(), 0755), 0);
    // The entry inside keeps the directory from being cleared away: unlink refuses a directory,
    // and rmdir refuses one that is not empty.
    write_file(path + ".tmp/inside", "");

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int result = file_str_line(path.c_str(), "a", FILE_STR_REMOVE_EQUAL, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "");
    // One line without the "System error" part, and nothing on stdout, unlike the failure to open
    // the edited file.
    EXPECT_EQ(err, "Unable to open file " + path + ".tmp: Is a directory\n");
    EXPECT_EQ(read_file(path), "a\nb\n");
}

// A file system too small for a second copy of the file.
class FullFileSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Mounted over the scratch directory, so the file and its temporary copy share the 64 KiB.
        ASSERT_EQ(mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k,mode=755"), 0);
        write_file(path, content);
        // write_file reports no error, so reading back is what proves that the original fitted. A
        // failure here keeps the test body from running.
        ASSERT_EQ(read_file(path), content);
    }
    // Runs before the members are destroyed; ScratchDir could not remove its directory while
    // something is still mounted on it.
    void TearDown() override { umount(dir.path().c_str()); }

    ScratchDir dir;
    const std::string path = dir / "file";
    // 48 KiB plus 5 bytes takes 13 pages of 4 KiB, or 52 KiB. The 12 KiB left cannot hold the 48
    // KiB line that a removal of "drop" has to copy.
    const std::string content = std::string(48 * 1024 - 1, 'x') + "\n" + "drop\n";
};

TEST_F(FullFileSystem, RemovalThatCannotWriteEndsTheProcessAndRemovesTheTemporaryFile)
{
    // The removal exits with status 1 instead of returning, so it runs in a child process. The
    // parent then checks the files that child left behind.
    EXPECT_EXIT(halvo::asProgram([&] { file_str_line(path.c_str(), "drop", FILE_STR_REMOVE_EQUAL, 0); }),
                ::testing::ExitedWithCode(1),
                "^cannot write a line to " + path +
                    ".tmp\nSystem error 28: No space left on device\n$");
    EXPECT_EQ(read_file(path), content);
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST_F(FullFileSystem, PrependThatCannotWriteFailsAndRemovesTheTemporaryFile)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int result = file_str_line(path.c_str(), "first", FILE_STR_ADD, FILE_STR_PREPEND);
    const std::string out = testing::internal::GetCapturedStdout();
    // Fetched only to end the capture; this test checks the text on stdout.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "Unable to fputs to file " + path +
                       ".tmp: No space left on device\n"
                       "\nSystem error 28: No space left on device\n");
    EXPECT_EQ(read_file(path), content);
    EXPECT_FALSE(exists(path + ".tmp"));
}

TEST(FileStr, WaitsForTheLockOfThePathHeldByAnotherProcess)
{
    ScratchDir dir;
    const std::string path = dir / "file";
    const std::string log = dir / "log";
    write_file(path, "a\n");
    // The child takes the lock under the lock directory, the one file_str has to wait for, and
    // keeps it until it exits.
    LockHolder holder([&] { return lock_held(lock_file(path.c_str(), 1)); }, log);
    ASSERT_TRUE(holder.held());
    holder.release();
    EXPECT_EQ(file_str_line(path.c_str(), "b", FILE_STR_ADD, FILE_STR_APPEND), 0);
    files_test::append_line(log, "edited");
    // The child pauses 200 ms, logs "released" and only then exits and drops the lock. An edit
    // that did not wait would log "edited" first.
    EXPECT_EQ(read_file(log), "released\nedited\n");
    EXPECT_EQ(read_file(path), "a\nb\n");
    EXPECT_EQ(holder.wait(), 0);
}

TEST(FileStr, LockThatCannotBeTakenFailsTheEdit)
{
    ScratchDir dir;
    const std::string path = dir / "file";
    write_file(path, "a\n");
    ASSERT_EQ(rename(LOCK_FILES_DIR, LOCK_FILES_DIR ".away"), 0);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int result = file_str_line(path.c_str(), "a", FILE_STR_REMOVE_EQUAL, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // Put back before the checks, since later tests need the lock directory.
    ASSERT_EQ(rename(LOCK_FILES_DIR ".away", LOCK_FILES_DIR), 0);

    char* lock_path = lock_file_path(path.c_str());
    EXPECT_EQ(result, 1);
    // Two reports in sequence: the lock's own, naming the lock file, then the edit's, naming the
    // edited path.
    EXPECT_EQ(out, "Unable to open file \"" + std::string(lock_path) +
                       "\": No such file or directory.\n"
                       "System error 2: No such file or directory\n"
                       "Error occurred while locking the file " + path +
                       ": No such file or directory\n"
                       "\nSystem error 2: No such file or directory\n");
    EXPECT_EQ(read_file(path), "a\n");
    free(lock_path);
}

}  // namespace
