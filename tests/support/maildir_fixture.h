#ifndef HALVO_TESTS_SUPPORT_MAILDIR_FIXTURE_H
#define HALVO_TESTS_SUPPORT_MAILDIR_FIXTURE_H

// Real Maildir trees on a tmpfs mounted over the sandbox's mail root and
// owned by popuser, the whole text a call prints (it runs in a forked
// child: the error routine writes to stderr and stdout), and checks that
// the caller's working directory survives every call.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/fs_util.h"
#include "tests/support/fs_util_child.h"

namespace maildir_test {

const char kMailRoot[] = "/var/qmail/mailnames";

inline uid_t popuser_uid() { return user_uid("popuser", 0); }
inline gid_t popuser_gid() { return user_uid("popuser", 1); }

inline std::string read_file(const std::string &path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

inline void write_file(const std::string &path, const std::string &content)
{
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << content;
    ASSERT_TRUE(stream.good()) << path;
}

inline void make_dir(const std::string &path)
{
    ASSERT_EQ(0, mkdir(path.c_str(), 0755)) << path << ": " << strerror(errno);
}

// A Maildir with tmp, new and cur.
inline void make_maildir(const std::string &path)
{
    make_dir(path);
    for (const char *sub : {"/tmp", "/new", "/cur"})
        make_dir(path + sub);
}

// The mailbox directory <mail root>/<domain>/<mailname> with its Maildir.
inline std::string make_mailbox(const std::string &domain, const std::string &mailname)
{
    const std::string domain_dir = std::string(kMailRoot) + "/" + domain;
    mkdir(domain_dir.c_str(), 0755);
    const std::string mailbox = domain_dir + "/" + mailname;
    make_dir(mailbox);
    make_maildir(mailbox + "/Maildir");
    return mailbox;
}

inline void give_to_popuser(const std::string &path)
{
    EXPECT_EQ(0, chown_tree(path.c_str(), popuser_uid(), popuser_gid(), 1));
}

// The names in a directory, sorted, separated by blanks.
inline std::string listing(const std::string &directory)
{
    std::vector<std::string> entries;
    if (DIR *stream = opendir(directory.c_str())) {
        while (struct dirent *entry = readdir(stream))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
                entries.push_back(entry->d_name);
        closedir(stream);
    }
    std::sort(entries.begin(), entries.end());
    std::string names;
    for (const std::string &name : entries)
        names += (names.empty() ? "" : " ") + name;
    return names;
}

// The owner, group and mode of a file as "popuser:popuser 0644".
inline std::string owner_and_mode(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    std::string user = user_name_of_uid(status.st_uid);
    const std::string group = status.st_gid == popuser_gid() ? "popuser" : std::to_string(status.st_gid);
    return user + ":" + group + " " + mode;
}

// Runs body in a child: "result N" and what it printed (the error routine
// writes the same to stdout and stderr; a difference is shown). A changed
// working directory is shown too.
inline std::string transcript(const std::function<int()> &body)
{
    const halvo_test::ChildRun run = halvo_test::run_in_child([&body] {
        char before[4096];
        char after[4096];
        if (getcwd(before, sizeof before) == nullptr)
            return 90;
        const int result = body();
        if (getcwd(after, sizeof after) == nullptr || strcmp(before, after) != 0)
            return 91;
        return result;
    });
    std::string text = WIFEXITED(run.status) ? "result " + std::to_string(WEXITSTATUS(run.status))
                                             : "signal " + std::to_string(WTERMSIG(run.status));
    text += "\n" + run.err;
    if (run.out != run.err)
        text += "[stdout differs]\n" + run.out;
    return text;
}

// Writes a line of a result to stdout and stderr alike, so that it shows
// once in a transcript.
inline void say(const std::string &line)
{
    fprintf(stderr, "%s\n", line.c_str());
    fprintf(stdout, "%s\n", line.c_str());
}

// Each test gets an empty tmpfs as the mail root, owned by popuser, and
// runs with the sandbox's working directory /tmp/cwd-marker.
class MaildirTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(getenv("HALVO_SANDBOX"), nullptr) << "run inside tests/sandbox/run";
        mkdir("/tmp/cwd-marker", 0755);
        ASSERT_EQ(0, chdir("/tmp/cwd-marker"));
    }
    void SetUp() override
    {
        ASSERT_EQ(0, mount("mailroot", kMailRoot, "tmpfs", 0, "mode=755")) << strerror(errno);
        ASSERT_EQ(0, chown(kMailRoot, popuser_uid(), popuser_gid()));
    }
    void TearDown() override { EXPECT_EQ(0, umount(kMailRoot)) << strerror(errno); }
};

}  // namespace maildir_test

#endif
