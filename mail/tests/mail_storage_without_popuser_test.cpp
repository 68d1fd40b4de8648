// The mail storage and the .qmail files in a sandbox without the user
// popuser (removed from the sandbox's private /etc/passwd before the tests
// run) and with a mail root whose name is not all lower case: owner lookups
// fail with their text, .qmail edits are made and then reported, and paths
// keep the mail root's own spelling.

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/errors/SystemError.h"
#include "tests/support/fs_util_child.h"
#include "mail/MailStorage.h"
#include "mail/QmailFile.h"
#include "mail/files/qmail.h"

namespace {

using namespace halvo::mail;

const char kMailRoot[] = "/var/qmail/MailNames";
const std::string kHome = std::string(kMailRoot) + "/example.com/info";
const std::string kQmail = kHome + "/.qmail";

std::string read_file(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// "uid:gid mode" of the file.
std::string owner_and_mode(const std::string& path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return "missing";
    char text[64];
    snprintf(text, sizeof text, "%u:%u %04o", unsigned(status.st_uid), unsigned(status.st_gid),
             unsigned(status.st_mode & 07777));
    return text;
}

// The result and what the call printed (the error routine writes the same
// text to stderr and stdout).
std::string transcript(const std::function<int()>& body)
{
    const halvo_test::ChildRun run = halvo_test::run_in_child([&] { return body() & 0xff; });
    std::string text = "result " + std::to_string(WEXITSTATUS(run.status)) + "\n" + run.err;
    if (run.out != run.err)
        text += "[stdout differs]\n" + run.out;
    return text;
}

TEST(WithoutPopuser, OwnerLookupsRaiseUserNotFound)
{
    for (const auto& lookup : std::initializer_list<std::function<void()>>{
             [] { MailUser user; lookupMailUser(user); },
             [] { getMailUser(); },
             [] { mailOwner(); }}) {
        try {
            lookup();
            ADD_FAILURE() << "no exception";
        } catch (const halvo::SystemError& e) {
            EXPECT_EQ("user popusernot found: Success", std::string(e.what()));
        }
    }
}

TEST(WithoutPopuser, PathsKeepTheSpellingOfTheMailRoot)
{
    EXPECT_EQ("/var/qmail/MailNames/example.com", domainMailDir("Example.COM").string());
    EXPECT_EQ("/var/qmail/MailNames/example.com/info", mailnameDir("Example.COM", "Info").string());
    char path[4096];
    ASSERT_EQ(0, qmail_path(path, sizeof path, "Info", "Example.COM"));
    EXPECT_EQ("/var/qmail/MailNames/example.com/info/.qmail", std::string(path));
    ASSERT_EQ(0, mailname_home_path(path, sizeof path, "Info", "Example.COM"));
    EXPECT_EQ("/var/qmail/MailNames/example.com/info", std::string(path));
}

// Each edit is made; then handing the file to popuser fails, and nothing is
// given to root's group or another user instead.
TEST(WithoutPopuser, QmailEditsAreMadeAndThenReportTheMissingUser)
{
    const char* path = kQmail.c_str();
    const std::string missing = "result 255\nuser popuser not found\n";
    const struct Step {
        std::function<int()> operation;
        std::string content;
    } steps[] = {
        {[&] { return qmail_reset(path); }, "| true\n"},
        {[&] { return qmail_add_mailbox(path); }, "| true\n| /usr/bin/deliverquota ./Maildir\n"},
        {[&] { return qmail_add_redirect(path, "a@example.org"); },
         "| true\n| /usr/bin/deliverquota ./Maildir\n&a@example.org\n"},
        {[&] { return qmail_remove_mailbox(path); }, "| true\n&a@example.org\n"},
        {[&] { return qmail_remove_redirect(path, "a@example.org"); }, "| true\n"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(missing, transcript(step.operation));
        EXPECT_EQ(step.content, read_file(kQmail));
        EXPECT_EQ("0:0 0600", owner_and_mode(kQmail));
    }

    try {
        qmailReset(kQmail);
        ADD_FAILURE() << "no exception";
    } catch (const halvo::SystemError& e) {
        EXPECT_EQ("unable to modify " + kQmail + ": Success", std::string(e.what()));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (getenv("HALVO_SANDBOX") == nullptr) {
        fprintf(stderr, "run inside tests/sandbox/run: it removes the user popuser\n");
        return 1;
    }
    // Before the first lookup of the panel configuration, which is kept for
    // the rest of the process.
    FILE* conf = fopen("/etc/oxa/oxa.conf", "w");
    if (conf == nullptr || fprintf(conf, "HALVO_MAILNAMES_D\t%s\n", kMailRoot) < 0 ||
        fclose(conf) != 0) {
        perror("/etc/oxa/oxa.conf");
        return 1;
    }
    if (mkdir(kMailRoot, 0755) != 0 || mount("mailroot", kMailRoot, "tmpfs", 0, "mode=755") != 0 ||
        mkdir((std::string(kMailRoot) + "/example.com").c_str(), 0755) != 0 ||
        mkdir(kHome.c_str(), 0755) != 0) {
        perror(kMailRoot);
        return 1;
    }
    if (system("userdel popuser") != 0 || getpwnam("popuser") != nullptr) {
        fprintf(stderr, "popuser could not be removed\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
