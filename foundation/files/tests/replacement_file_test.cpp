// The whole-file replacer: what the new file takes from the one it
// replaces, what a link at the target's name does, and that every failure
// leaves the directory as it was.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/errors/FSError.h"
#include "foundation/errors/SystemError.h"
#include "foundation/files/ReplacementFile.h"
#include "tests/support/HostileRenamer.h"
#include "tests/support/files_test_support.h"

using files_test::ScratchDir;
using files_test::other_entries;
using files_test::read_file;
using files_test::write_file;
using halvo::ReplacementFile;

namespace {

// The whole content behind a descriptor, read from its current offset.
std::string readAll(int descriptor)
{
    std::string content;
    char block[256];
    ssize_t got;
    while ((got = read(descriptor, block, sizeof block)) > 0)
        content.append(block, static_cast<size_t>(got));
    return content;
}

struct Status {
    mode_t mode;
    uid_t owner;
    gid_t group;
};

Status statusOf(const std::string& path)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
        return {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    return {info.st_mode, info.st_uid, info.st_gid};
}

// The default kind keeps nothing of the old file: the other writers rely on
// the mode they give.
TEST(ReplacementFile, TheKindDecidesWhetherTheOldOwnerAndModeAreKept)
{
    struct Case {
        ReplacementFile::Kind kind;
        bool readsOriginal;
        mode_t mode;
        uid_t owner;
        gid_t group;
    } cases[] = {
        {ReplacementFile::kKeepOwnerAndMode, true, 0604, 12, 34},
        {ReplacementFile::kNewFile, false, 0640, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        ScratchDir dir;
        const std::string path = dir / "ifcfg-eth0";
        write_file(path, "abc\n");
        ASSERT_EQ(0, chown(path.c_str(), 12, 34));
        ASSERT_EQ(0, chmod(path.c_str(), 0604));
        {
            ReplacementFile file(path, c.kind);
            if (c.readsOriginal) {
                ASSERT_GE(file.original(), 0);
                EXPECT_EQ("abc\n", readAll(file.original()));
            } else {
                EXPECT_EQ(-1, file.original());
            }
            file.stream() << "ABC\n";
            file.replace(0640);
        }
        EXPECT_EQ("ABC\n", read_file(path));
        const Status status = statusOf(path);
        EXPECT_EQ(static_cast<mode_t>(S_IFREG | c.mode), status.mode);
        EXPECT_EQ(c.owner, status.owner);
        EXPECT_EQ(c.group, status.group);
        EXPECT_EQ("", other_entries(dir.path(), "ifcfg-eth0"));
    }
}

TEST(ReplacementFile, AMissingTargetIsMadeWithTheGivenModeInEitherKind)
{
    for (ReplacementFile::Kind kind : {ReplacementFile::kNewFile, ReplacementFile::kKeepOwnerAndMode}) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        const std::string path = dir / "fresh";
        {
            ReplacementFile file(path, kind);
            EXPECT_EQ(-1, file.original());
            file.stream() << "NEW\n";
            file.replace(0644);
        }
        EXPECT_EQ("NEW\n", read_file(path));
        const Status status = statusOf(path);
        EXPECT_EQ(static_cast<mode_t>(S_IFREG | 0644), status.mode);
        EXPECT_EQ(0u, status.owner);
        EXPECT_EQ("", other_entries(dir.path(), "fresh"));
    }
}

// The other writers rely on a link at the name being replaced by the file.
TEST(ReplacementFile, TheNewFileKindReplacesALinkAtTheName)
{
    ScratchDir dir;
    const std::string aside = dir / "aside";
    write_file(aside, "aside\n");
    const std::string link = dir / "link";
    ASSERT_EQ(0, symlink(aside.c_str(), link.c_str()));
    {
        ReplacementFile file(link);
        file.stream() << "replaced\n";
        file.replace(0644);
    }
    EXPECT_TRUE(S_ISREG(statusOf(link).mode));
    EXPECT_EQ("replaced\n", read_file(link));
    EXPECT_EQ("aside\n", read_file(aside));
}

// Each failure leaves the target and the directory as they were.
TEST(ReplacementFile, FailuresLeaveTheTargetAndTheDirectoryAsTheyWere)
{
    ScratchDir dir;
    const std::string path = dir / "file";
    write_file(path, "abc\n");
    const std::string link = dir / "link";
    ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));

    struct Case {
        const char* what;
        std::string target;
        int error;  // the SystemError's number, 0 for none
    } cases[] = {
        {"a link at the name is refused, not followed", link, ELOOP},
        {"a name too long for the system", std::string(4096, 'a'), ENAMETOOLONG},
        {"a directory that does not exist", dir / "no/such", ENOENT},
        {"ended without replace()", path, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int error = 0;
        try {
            ReplacementFile file(c.target, ReplacementFile::kKeepOwnerAndMode);
            file.stream() << "half";
        } catch (const halvo::SystemError& failure) {
            error = failure.errorNumber();
        }
        EXPECT_EQ(c.error, error);
        EXPECT_EQ("abc\n", read_file(path));
        EXPECT_TRUE(S_ISLNK(statusOf(link).mode));
        EXPECT_EQ("link\n", other_entries(dir.path(), "file"));
    }
}

// postfix can write the directory (the maps directory, where root keeps
// master.cf.disabled) and, watching it, puts a file or directory of its own
// at the name of the new file or private directory the moment it appears:
// root still publishes the file it wrote, or fails and leaves the target as
// it was; postfix's content is never published.
TEST(ReplacementFile, AFileOrDirectorySwappedInByAnotherUserIsNeverPublished)
{
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    const struct passwd* postfix = getpwnam("postfix");
    ASSERT_NE(nullptr, postfix);
    const auto give = [postfix](const std::string& path) {
        ASSERT_EQ(0, lchown(path.c_str(), postfix->pw_uid, postfix->pw_gid)) << path;
    };
    const std::string maps = dir / "maps";
    ASSERT_EQ(0, mkdir(maps.c_str(), 0770));
    give(maps);
    const std::string target = maps + "/master.cf.disabled";
    write_file(target, "root's old\n");
    write_file(maps + "/own", "postfix's\n");
    give(maps + "/own");
    ASSERT_EQ(0, mkdir((maps + "/own.d").c_str(), 0755));
    write_file(maps + "/own.d/master.cf.disabled", "postfix's\n");
    give(maps + "/own.d");
    give(maps + "/own.d/master.cf.disabled");

    halvo::testing::HostileRenamer hostile("postfix", maps, "master.cf.disabled", "own", "own.d");
    std::string failure, report;
    try {
        ReplacementFile file(target);
        report = hostile.waitReport();
        file.stream() << "root's new\n";
        file.replace(0644);
    } catch (const std::exception& e) {
        failure = e.what();
        report = hostile.waitReport();
    }

    ASSERT_EQ(0u, report.find("swapped master.cf.disabled")) << report;
    const std::string swapped = maps + "/" + report.substr(report.find(' ') + 1);
    struct stat published;
    ASSERT_EQ(0, lstat(target.c_str(), &published));
    EXPECT_EQ(0u, published.st_uid);
    if (failure.empty()) {
        EXPECT_EQ("root's new\n", read_file(target));
    } else {
        // postfix's directory stood at the name before root opened it.
        EXPECT_EQ(halvo::mail::FSError("untrusted directory: not the one made", swapped, EPERM).what(), failure);
        EXPECT_EQ("root's old\n", read_file(target));
    }
}

}  // namespace
