// The private directories of writers killed half-way: the next writer of the
// same target removes those of its own kind, and nothing else.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/files/PrivateDirectory.h"

namespace {

namespace fs = std::filesystem;
using halvo::PrivateDirectory;

const std::string kBase = "/var/tmp/private-directory-test";
const std::string kPrefix = kBase + "/table.rebuild.";

std::vector<std::string> entries()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(kBase))
        names.push_back(entry.path().filename());
    // The directory iterator gives names in no fixed order, and the test compares whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A writer that made its directory and part of its file there, then was
// killed.
void killedWriter()
{
    // The writer runs in a child process so that SIGKILL can end it before the destructor removes
    // the directory.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        PrivateDirectory directory(kPrefix, "mkdtemp() failed");
        const int file = ::openat(directory.descriptor(), "table", O_WRONLY | O_CREAT | O_EXCL, 0600);
        // A failed step exits normally, which the parent's WIFSIGNALED check turns into a test
        // failure. _exit() also keeps the child from running the parent's exit handlers.
        if (file < 0 || ::write(file, "part", 4) != 4)
            _exit(1);
        ::raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status));
}

void directory(const std::string& path, mode_t mode)
{
    ASSERT_EQ(0, ::mkdir(path.c_str(), mode));
    // mkdir() applies the umask, chmod() does not: under umask 077 a directory asked for as 0755
    // would come out as 0700 and look private.
    ASSERT_EQ(0, ::chmod(path.c_str(), mode));
}

TEST(PrivateDirectoryTest, TheNextWriterRemovesWhatKilledWritersOfItsKindLeft)
{
    // Giving an entry to user 65534 below needs root.
    ASSERT_EQ(0u, ::geteuid()) << "run this test inside tests/sandbox/run";
    fs::remove_all(kBase);
    fs::create_directories(kBase);
    // Names that are not a killed writer's directory of this kind.
    const struct {
        // Each entry differs from a real leftover in one respect: another prefix, five characters
        // instead of six, a '-' among them, mode 0755, another owner, a plain file, a symbolic
        // link.
        const char* name;
        std::function<void(const std::string&)> make;
    } kept[] = {
        {"other.rebuild.Ab12Cd", [](const std::string& path) { directory(path, 0700); }},
        {"table.rebuild.Ab12C", [](const std::string& path) { directory(path, 0700); }},
        {"table.rebuild.Ab-2Cd", [](const std::string& path) { directory(path, 0700); }},
        {"table.rebuild.open01", [](const std::string& path) { directory(path, 0755); }},
        {"table.rebuild.nobody",
         [](const std::string& path) {
             directory(path, 0700);
             ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
         }},
        {"table.rebuild.file01", [](const std::string& path) { ASSERT_EQ(0, ::close(::creat(path.c_str(), 0600))); }},
        {"table.rebuild.link01",
         [](const std::string& path) {
             // The link leads to a private directory, so a check that followed it would be
             // deceived.
             directory(kBase + "/target", 0700);
             ASSERT_EQ(0, ::symlink("target", path.c_str()));
         }},
    };
    // The link01 entry makes "target" as a side effect, so no name in the table covers it.
    std::vector<std::string> keptNames = {"target"};
    for (const auto& k : kept) {
        SCOPED_TRACE(k.name);
        // A failed ASSERT inside make only leaves that function; this wrapper stops the test as
        // well.
        ASSERT_NO_FATAL_FAILURE(k.make(kBase + "/" + k.name));
        keptNames.push_back(k.name);
    }
    std::sort(keptNames.begin(), keptNames.end());
    for (int writer = 0; writer < 2; ++writer)
        ASSERT_NO_FATAL_FAILURE(killedWriter());
    // Seven table entries, "target" and two leftovers make ten.
    ASSERT_EQ(keptNames.size() + 2, entries().size());

    // A writer that leaves them alone, as every writer did.
    { const PrivateDirectory leaving(kPrefix, "mkdtemp() failed"); }
    EXPECT_EQ(keptNames.size() + 2, entries().size());

    {
        const PrivateDirectory writer(kPrefix, "mkdtemp() failed", PrivateDirectory::kRemoveStale);
        std::vector<std::string> expected = keptNames;
        // While the writer lives its own directory is listed too: eight kept names and this one,
        // with both leftovers gone.
        expected.push_back(fs::path(writer.path()).filename());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, entries());
    }
    EXPECT_EQ(keptNames, entries());
    fs::remove_all(kBase);
}

}  // namespace
