// .qmail files of real mailbox directories in the sandbox (the mail root is
// a private tmpfs): their paths, the exact lines after each operation, owner
// and mode, and the refusals that keep the file safe.

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/files/qmail.h"
#include "tests/support/maildir_fixture.h"
#include "mail/files/tests/rename_fault.h"

namespace {

using namespace maildir_test;

// Drives the qmail functions on actual files and compares what they report, what the file then
// holds and whom it belongs to. Calls are wrapped in transcript, whose text begins with the result
// and goes on with the messages, so an expected text of just "result 0" also demands that nothing
// was reported. A failure result of -1 appears as 255 after the mask with 0xff. The fixture makes
// the mailbox directory but no .qmail, so a test either writes the file first or relies on its
// absence.
const char kDelivery[] = "| /usr/bin/deliverquota ./Maildir\n";

class QmailTest : public MaildirTest {
protected:
    // The base SetUp must come first, as it prepares the mail root in which the two directories
    // are made. The domain directory goes before home because it is the parent.
    void SetUp() override
    {
        MaildirTest::SetUp();
        make_dir(std::string(kMailRoot) + "/example.com");
        make_dir(home);
    }

    // Members are initialised in the order of their declaration, so home must stay above qmail,
    // which is built from it.
    const std::string home = std::string(kMailRoot) + "/example.com/info";
    const std::string qmail = home + "/.qmail";
};

// The path a builder gives, or what it reported.
std::string built_path(int (*builder)(char *, size_t, const char *, const char *), size_t size,
                       const std::string &mailname, const std::string &domain)
{
    return transcript([&] {
        // The buffer has exactly the size that the builder is told, so the cases at the length
        // limit run against its real end.
        std::vector<char> buffer(size);
        const int result = builder(buffer.data(), size, mailname.c_str(), domain.c_str());
        // The path is added to the transcript only on success; after a refusal the text holds
        // nothing but the result and the builder's own message.
        if (result == 0)
            say(buffer.data());
        return result & 0xff;
    });
}

// Both builders share one signature, so a single table covers them. The UTF-8 domain is written as
// two adjacent literals because the "c" after \xbc would otherwise be read as one more hex digit
// of the escape. The size cases come in pairs around the limit: 44 characters and the terminating
// null fit in 45 bytes and are refused in 44.
TEST_F(QmailTest, PathsLowerCaseTheAceDomainAndTheMailnameAndRefuseNamesOutsideOneDirectory)
{
    struct Case {
        int (*builder)(char *, size_t, const char *, const char *);
        size_t size;
        std::string mailname;
        std::string domain;
        std::string expected;
    } cases[] = {
        {qmail_path, 4096, "Info", "Example.COM",
         "result 0\n/var/qmail/mailnames/example.com/info/.qmail\n"},
        {mailname_home_path, 4096, "Info", "Example.COM",
         "result 0\n/var/qmail/mailnames/example.com/info\n"},
        {qmail_path, 4096, "anna", "B\xc3\xbc" "cher.Example",
         "result 0\n/var/qmail/mailnames/xn--bcher-kva.example/anna/.qmail\n"},
        // The mailname check refuses more than empty names.
        {qmail_path, 4096, "bad name", "example.com", "result 255\nempty mailname or maildomain\n"},
        {qmail_path, 4096, "", "example.com", "result 255\nempty mailname or maildomain\n"},
        {qmail_path, 4096, "..", "example.com", "result 255\nempty mailname or maildomain\n"},
        {qmail_path, 4096, "info", "", "result 255\ninvalid mail domain name ''\n"},
        {qmail_path, 4096, "info", ".", "result 255\ninvalid mail domain name '.'\n"},
        {qmail_path, 4096, "info", "..", "result 255\ninvalid mail domain name '..'\n"},
        {mailname_home_path, 4096, "info", "example.com/../..",
         "result 255\ninvalid mail domain name 'example.com/../..'\n"},
        {qmail_path, 4096, "info", "\xf4\x8f\xbf\xbf.example",
         "result 255\nidn_toascii(\xf4\x8f\xbf\xbf.example) failed: Stringprep error\n"},
        // The paths are 44 and 37 characters long: the buffer needs one more.
        {qmail_path, 45, "info", "example.com",
         "result 0\n/var/qmail/mailnames/example.com/info/.qmail\n"},
        {qmail_path, 44, "info", "example.com",
         "result 255\nEither domain name 'example.com' or mailname 'info' are too long to store "
         ".qmail path in the provided buffer\n"},
        {mailname_home_path, 38, "info", "example.com",
         "result 0\n/var/qmail/mailnames/example.com/info\n"},
        {mailname_home_path, 37, "info", "example.com",
         "result 255\nEither domain name 'example.com' or mailname 'info' are too long to store "
         "mailname home path in the provided buffer\n"},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the streamed
    // inputs tell which row it was.
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, built_path(c.builder, c.size, c.mailname, c.domain))
            << c.mailname << " @ " << c.domain << " in " << c.size;
}

// One mailbox's life: after each step the whole file, then owner and mode.
TEST_F(QmailTest, EachOperationLeavesTheExactLinesOwnedByPopuserWithMode0600)
{
    const char *path = qmail.c_str();
    struct Step {
        const char *what;
        std::function<int()> operation;
        // The whole file after the step, with the lines left by earlier steps, not just what this
        // step added.
        std::string content;
    } steps[] = {
        {"reset", [&] { return qmail_reset(path); }, "| true\n"},
        {"mailbox on", [&] { return qmail_add_mailbox(path); }, std::string("| true\n") + kDelivery},
        {"mailbox on again", [&] { return qmail_add_mailbox(path); },
         std::string("| true\n") + kDelivery},
        {"IDN redirect", [&] { return qmail_add_redirect(path, "anna@B\xc3\xbc" "cher.example"); },
         std::string("| true\n") + kDelivery + "&anna@xn--bcher-kva.example\n"},
        {"second redirect", [&] { return qmail_add_redirect(path, "bob@example.org"); },
         std::string("| true\n") + kDelivery + "&anna@xn--bcher-kva.example\n&bob@example.org\n"},
        {"first redirect again moves to the end",
         [&] { return qmail_add_redirect(path, "anna@B\xc3\xbc" "cher.example"); },
         std::string("| true\n") + kDelivery + "&bob@example.org\n&anna@xn--bcher-kva.example\n"},
        {"mailbox on after the redirects", [&] { return qmail_add_mailbox(path); },
         "| true\n&bob@example.org\n&anna@xn--bcher-kva.example\n" + std::string(kDelivery)},
        {"mailbox off", [&] { return qmail_remove_mailbox(path); },
         "| true\n&bob@example.org\n&anna@xn--bcher-kva.example\n"},
        {"mailbox off again", [&] { return qmail_remove_mailbox(path); },
         "| true\n&bob@example.org\n&anna@xn--bcher-kva.example\n"},
        {"IDN redirect removed by its UTF-8 address",
         [&] { return qmail_remove_redirect(path, "anna@B\xc3\xbc" "cher.example"); },
         "| true\n&bob@example.org\n"},
        {"absent redirect removed", [&] { return qmail_remove_redirect(path, "carl@example.org"); },
         "| true\n&bob@example.org\n"},
        {"reset again", [&] { return qmail_reset(path); }, "| true\n"},
    };
    for (const Step &step : steps) {
        EXPECT_EQ("result 0\n", transcript([&] { return step.operation() & 0xff; })) << step.what;
        EXPECT_EQ(step.content, read_file(qmail)) << step.what;
        // Checked after each step, so an operation that changes no line must still leave this
        // owner and mode.
        EXPECT_EQ("popuser:popuser 0600", owner_and_mode(qmail)) << step.what;
    }
}

// "./Maildir/" is the older form of the delivery line. Both switches recognise it: turning on
// swaps it for kDelivery, which goes to the end of the file and not to the old place, and turning
// off just drops it. The comment, the "| true" line and the redirect keep their order in both
// halves.
TEST_F(QmailTest, MailboxOnReplacesTheOldDeliveryLineAndKeepsForeignLinesInPlace)
{
    write_file(qmail, "# kept\n./Maildir/\n| true\n&x@example.org\n");
    EXPECT_EQ("result 0\n", transcript([&] { return qmail_add_mailbox(qmail.c_str()); }));
    EXPECT_EQ("# kept\n| true\n&x@example.org\n" + std::string(kDelivery), read_file(qmail));

    // The second half starts over with the old form alone, so the removal is tested without a
    // kDelivery line beside it.
    write_file(qmail, "# kept\n./Maildir/\n&x@example.org\n");
    EXPECT_EQ("result 0\n", transcript([&] { return qmail_remove_mailbox(qmail.c_str()); }));
    EXPECT_EQ("# kept\n&x@example.org\n", read_file(qmail));
    EXPECT_EQ("popuser:popuser 0600", owner_and_mode(qmail));
}

// An addition to a missing file writes only its own line, without the "| true" that a reset would
// put there. The two removals fail with error 2, and their messages differ by one full stop after
// "file", which the expected texts keep apart.
TEST_F(QmailTest, MissingFileIsCreatedByTheAdditionsAndReportedByTheRemovals)
{
    EXPECT_EQ("result 255\nUnable to remove string from " + qmail +
                  " file\nSystem error 2: No such file or directory\n",
              transcript([&] { return qmail_remove_mailbox(qmail.c_str()) & 0xff; }));
    EXPECT_EQ("result 255\nUnable to remove string from " + qmail +
                  " file.\nSystem error 2: No such file or directory\n",
              transcript([&] { return qmail_remove_redirect(qmail.c_str(), "a@example.org") & 0xff; }));
    // This check has to stand before the additions, since they create the file.
    EXPECT_EQ("missing", owner_and_mode(qmail));

    EXPECT_EQ("result 0\n", transcript([&] { return qmail_add_mailbox(qmail.c_str()); }));
    EXPECT_EQ(kDelivery, read_file(qmail));
    EXPECT_EQ("popuser:popuser 0600", owner_and_mode(qmail));
    // Deleted again so that the redirect, too, is added to a missing file rather than to the one
    // made by the mailbox switch.
    ASSERT_EQ(0, unlink(qmail.c_str()));

    EXPECT_EQ("result 0\n", transcript([&] { return qmail_add_redirect(qmail.c_str(), "a@example.org"); }));
    EXPECT_EQ("&a@example.org\n", read_file(qmail));
    EXPECT_EQ("popuser:popuser 0600", owner_and_mode(qmail));
}

// In a .qmail file a newline ends the entry, so the first address would add a second line, here
// one that starts a command. The other addresses hold a carriage return, a tab, a delete character
// and an escape character, the last one in the domain part, so the whole address has to be
// checked.
TEST_F(QmailTest, RedirectAddressWithAControlCharacterIsRefusedAndTheFileKept)
{
    const std::string before = "| true\n&bob@example.org\n";
    write_file(qmail, before);
    const char *addresses[] = {"a@example.org\n| /bin/sh -c id", "a@example.org\r", "a\t@example.org",
                               "a@example.org\x7f", "a@exa\x1bmple.org"};
    for (const char *address : addresses) {
        // The removal is held to the same rule as the addition and gives the same message.
        for (auto operation : {qmail_add_redirect, qmail_remove_redirect})
            EXPECT_EQ("result 255\ncontrol character in redirect address\n",
                      transcript([&] { return operation(qmail.c_str(), address) & 0xff; }))
                << address;
    }
    EXPECT_EQ(before, read_file(qmail));
    // This is the owner and mode given by write_file. A rewrite by the operations would have left
    // popuser and 0600, so the check also shows that the file was not replaced by one with equal
    // content.
    EXPECT_EQ("root:0 0644", owner_and_mode(qmail));
}

TEST_F(QmailTest, RedirectAddressThatDoesNotConvertIsReported)
{
    EXPECT_EQ("result 255\nidn_email_toascii(a@\xf4\x8f\xbf\xbf.example) failed: "
              "Stringprep error\n",
              transcript([&] {
                  return qmail_add_redirect(qmail.c_str(), "a@\xf4\x8f\xbf\xbf.example") & 0xff;
              }));
    // The address is converted before the file is touched, so a failed conversion does not leave
    // an empty .qmail behind.
    EXPECT_EQ("missing", owner_and_mode(qmail));
}

// An address without an at sign is no conversion failure: no libidn code
// (nor "Success") is its cause.
TEST_F(QmailTest, RedirectAddressWithoutAtSignIsRefusedForWhatItIs)
{
    for (auto operation : {qmail_add_redirect, qmail_remove_redirect})
        EXPECT_EQ("result 255\nno at sign in redirect address 'nobody.example'\n",
                  transcript([&] { return operation(qmail.c_str(), "nobody.example") & 0xff; }));
    EXPECT_EQ("missing", owner_and_mode(qmail));
}

// popuser can put a link in place of its .qmail: nothing may reach the
// link's target, neither its content nor its owner or mode.
TEST_F(QmailTest, LinkInPlaceOfTheFileIsRefusedByEveryOperationAndItsTargetUntouched)
{
    const std::string victim = "/tmp/qmail-victim";
    write_file(victim, "secret\n");
    // Mode 0640 differs both from the 0600 that the operations set and from the 0644 that
    // write_file gives, so a chmod or a replacement of the target would show.
    ASSERT_EQ(0, chmod(victim.c_str(), 0640));
    ASSERT_EQ(0, symlink(victim.c_str(), qmail.c_str()));
    const std::string refused =
        "result 255\n" + qmail + " is not a regular file\nSystem error 40: Too many levels of symbolic links\n";
    const char *path = qmail.c_str();
    // The operations take different arguments; wrapping them as functions without parameters lets
    // one loop run them all.
    const std::function<int()> operations[] = {
        [&] { return qmail_reset(path); },
        [&] { return qmail_add_mailbox(path); },
        [&] { return qmail_remove_mailbox(path); },
        [&] { return qmail_add_redirect(path, "a@example.org"); },
        [&] { return qmail_remove_redirect(path, "a@example.org"); },
    };
    for (const auto &operation : operations)
        EXPECT_EQ(refused, transcript([&] { return operation() & 0xff; }));
    EXPECT_EQ("secret\n", read_file(victim));
    EXPECT_EQ("root:0 0640", owner_and_mode(victim));
    struct stat status;
    // lstat looks at the link itself where stat would follow it, so this proves that the link is
    // still in place and was not swapped for a file.
    ASSERT_EQ(0, lstat(path, &status));
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    unlink(victim.c_str());
}

// popuser can also replace its .qmail by a hard link to a file of the host
// that it may link (poplock.db is postfix:popuser 0460). No operation may
// write, truncate, chmod or chown that file, nor copy its content: the
// reset puts a new file in place of the link, the edits, which would read
// it, refuse it.
TEST_F(QmailTest, HardLinkInPlaceOfTheFileNeverChangesTheLinkedFile)
{
    // A hard link cannot cross file systems, so the linked file has to lie on the same tmpfs as
    // the mailbox.
    const std::string victim = std::string(kMailRoot) + "/poplock.db";
    const uid_t postfix = user_uid("postfix", 0);
    // With uid 0 the file would simply stay with root, and the owner check below would say less.
    ASSERT_NE(0u, postfix);
    write_file(victim, "lock data\n");
    ASSERT_EQ(0, chown(victim.c_str(), postfix, popuser_gid()));
    // The group popuser may read and write the file. Linux with protected hard links lets a user
    // link a file of another owner only if he has both rights on it.
    ASSERT_EQ(0, chmod(victim.c_str(), 0460));
    // Creating and removing names needs write permission on the directory, and the child below
    // does both as popuser.
    ASSERT_EQ(0, chown(home.c_str(), popuser_uid(), popuser_gid()));
    // Taken once before the loop, so each case is compared with the state before the first
    // operation and a change in one case cannot hide in the next.
    const std::string victim_owner = owner_and_mode(victim);
    const char *path = qmail.c_str();
    // The edits report twice: first this refusal from reading the file, then their own message
    // with the same error 31. The reset does not need the old content and therefore succeeds.
    const std::string refused = qmail + " has more than one link, not read\nSystem error 31: Too many links\n";
    const struct {
        const char *what;
        std::function<int()> operation;
        std::string transcript;
    } cases[] = {
        {"reset", [&] { return qmail_reset(path); }, "result 0\n"},
        {"mailbox on", [&] { return qmail_add_mailbox(path); },
         "result 255\n" + refused + "Unable to add string to " + qmail + " file.\n" +
             "System error 31: Too many links\n"},
        {"mailbox off", [&] { return qmail_remove_mailbox(path); },
         "result 255\n" + refused + "Unable to remove string from " + qmail + " file\n" +
             "System error 31: Too many links\n"},
        {"redirect", [&] { return qmail_add_redirect(path, "a@example.org"); },
         "result 255\n" + refused + "Unable to add string to " + qmail + " file.\n" +
             "System error 31: Too many links\n"},
        {"redirect off", [&] { return qmail_remove_redirect(path, "a@example.org"); },
         "result 255\n" + refused + "Unable to remove string from " + qmail + " file.\n" +
             "System error 31: Too many links\n"},
    };
    for (const auto &c : cases) {
        // Planted as popuser.
        const auto planted = halvo_test::run_in_child([&] {
            // The group goes first, because after setuid the process would no longer have the
            // right to change it. The exit codes 3 and 4 tell a failed change of user from a
            // failed link.
            if (setgid(popuser_gid()) != 0 || setuid(popuser_uid()) != 0)
                return 3;
            // The result is ignored on purpose: in the first case there is no file yet, in the
            // second it is the new file of the reset, and later it is the link from the case
            // before.
            unlink(path);
            return link(victim.c_str(), path) == 0 ? 0 : 4;
        });
        ASSERT_TRUE(planted.exited_with(0)) << c.what << ": " << planted.status;
        EXPECT_EQ(c.transcript, transcript(c.operation)) << c.what;
        EXPECT_EQ("lock data\n", read_file(victim)) << c.what;
        EXPECT_EQ(victim_owner, owner_and_mode(victim)) << c.what;
        struct stat status;
        ASSERT_EQ(0, lstat(path, &status));
        // Only the reset may leave a new file. A link count of 1 shows that the name no longer
        // leads to the linked file, whose content and owner were checked just above.
        if (std::string(c.what) == "reset") {
            EXPECT_EQ(1u, status.st_nlink);
            EXPECT_EQ("| true\n", read_file(qmail));
            EXPECT_EQ("popuser:popuser 0600", owner_and_mode(qmail));
        }
    }
}

// A change that fails at any of its steps (here the rename of each new file
// in turn, as on a full disk) reports success only when the file says what
// the operation promised: delivery on exactly once, or off.
TEST_F(QmailTest, DeliverySwitchSucceedsOnlyWhenTheFileSaysSo)
{
    const std::string before = "| true\n./Maildir/\n&x@example.org\n" + std::string(kDelivery);
    const struct {
        const char *what;
        int (*operation)(const char *);
        std::string promised;
    } cases[] = {
        {"on", qmail_add_mailbox, "| true\n&x@example.org\n" + std::string(kDelivery)},
        {"off", qmail_remove_mailbox, "| true\n&x@example.org\n"},
    };
    for (const auto &c : cases) {
        // If an operation makes fewer renames than the number chosen to fail, it is not disturbed
        // and has to succeed. The same check fits both outcomes, so the test need not know how
        // many renames there are.
        for (int failing = 1; failing <= 3; ++failing) {
            write_file(qmail, before);
            const std::string run = transcript([&] {
                // Set just before the operation, so the file written by write_file is already in
                // place when the fault is armed.
                rename_fault.fail_at = failing;
                return c.operation(qmail.c_str());
            });
            // Only the start of the text is compared, because a run that succeeds may still have
            // reported something on the way.
            const bool succeeded = run.rfind("result 0\n", 0) == 0;
            // The comparison works in both directions: success with the wrong content fails the
            // test, and so does a reported failure when the file already says what was promised.
            EXPECT_EQ(succeeded, read_file(qmail) == c.promised)
                << c.what << ", rename " << failing << " failing: " << run << read_file(qmail);
        }
    }
}

// The calls spell the same mailbox in different letter cases and must all reach the one file of
// the fixture, which the direct reads of qmail confirm.
TEST_F(QmailTest, ForFormsEditTheFileOfTheMailnameInTheDomain)
{
    EXPECT_EQ("result 0\n", transcript([] { return qmail_add_mailbox_for("Info", "Example.COM"); }));
    EXPECT_EQ("result 0\n", transcript([] {
                  return qmail_add_redirect_for("INFO", "example.com", "x@B\xc3\xbc" "cher.example");
              }));
    EXPECT_EQ(std::string(kDelivery) + "&x@xn--bcher-kva.example\n", read_file(qmail));
    EXPECT_EQ("result 0\n", transcript([] {
                  return qmail_remove_redirect_for("info", "EXAMPLE.com", "x@B\xc3\xbc" "cher.example");
              }));
    EXPECT_EQ("result 0\n", transcript([] { return qmail_remove_mailbox_for("info", "example.com"); }));
    // Taking out the last line leaves an empty file; the file itself is not deleted.
    EXPECT_EQ("", read_file(qmail));
    EXPECT_EQ("popuser:popuser 0600", owner_and_mode(qmail));

    // A domain that the path builder refuses ends each of the four calls with the builder's
    // message alone, without a second one about the file.
    const std::string refused = "result 255\ninvalid mail domain name '..'\n";
    EXPECT_EQ(refused, transcript([] { return qmail_add_mailbox_for("info", "..") & 0xff; }));
    EXPECT_EQ(refused, transcript([] { return qmail_remove_mailbox_for("info", "..") & 0xff; }));
    EXPECT_EQ(refused, transcript([] { return qmail_add_redirect_for("info", "..", "a@b.c") & 0xff; }));
    EXPECT_EQ(refused, transcript([] { return qmail_remove_redirect_for("info", "..", "a@b.c") & 0xff; }));
}

// popuser can also put a link in place of the mailname's or the domain's
// directory: every operation refuses it before writing, and the link's
// target gets no .qmail and keeps its owner and mode. A path that is not
// below the mail root, or climbs out of it, is refused the same way.
TEST_F(QmailTest, LinkInPlaceOfADirectoryAboveTheFileIsRefusedAndItsTargetUntouched)
{
    const std::string target = "/tmp/qmail-target";
    ASSERT_EQ(0, mkdir(target.c_str(), 0700));
    // With this subdirectory the path through a linked domain directory leads to a real place, so
    // the refusal must come from the link and not from a missing directory.
    ASSERT_EQ(0, mkdir((target + "/info").c_str(), 0700));
    const std::string domain = std::string(kMailRoot) + "/example.com";
    const std::string linked = ": Not a directory\nSystem error 20: Not a directory\n";
    struct Place {
        const char *what;
        // ASSERT can only be used in a function that returns void. A failed one leaves just the
        // lambda, not the test.
        std::function<void()> plant;
        std::string path;
        std::string refused;
    } places[] = {
        {"mailname directory", [&] { ASSERT_EQ(0, rmdir(home.c_str()));
                                     ASSERT_EQ(0, symlink(target.c_str(), home.c_str())); },
         qmail, "Unable to open " + qmail + linked},
        {"domain directory", [&] { ASSERT_EQ(0, unlink(home.c_str()));
                                   ASSERT_EQ(0, rmdir(domain.c_str()));
                                   ASSERT_EQ(0, symlink(target.c_str(), domain.c_str())); },
         qmail, "Unable to open " + qmail + linked},
        {"outside the mail root", [] {}, target + "/info/.qmail",
         "Unable to open " + target + "/info/.qmail: Invalid argument\nSystem error 22: Invalid argument\n"},
        {"climbing out of the mail root", [] {}, std::string(kMailRoot) + "/../../../tmp/qmail-target/info/.qmail",
         "Unable to open " + std::string(kMailRoot) + "/../../../tmp/qmail-target/info/.qmail: Invalid argument\n"
         "System error 22: Invalid argument\n"},
    };
    for (const Place &place : places) {
        place.plant();
        const char *path = place.path.c_str();
        // Built anew for each place, because the lambdas use the path of the current one.
        const std::function<int()> operations[] = {
            [&] { return qmail_reset(path); },
            [&] { return qmail_add_mailbox(path); },
            [&] { return qmail_remove_mailbox(path); },
            [&] { return qmail_add_redirect(path, "a@example.org"); },
            [&] { return qmail_remove_redirect(path, "a@example.org"); },
        };
        for (const auto &operation : operations)
            EXPECT_EQ("result 255\n" + place.refused, transcript([&] { return operation() & 0xff; }))
                << place.what;
        // The target must still hold just "info", and "info" must be empty: a .qmail written
        // through the link would appear in one of the two listings.
        for (const std::string &directory : {target, target + "/info"}) {
            EXPECT_EQ("root:0 0700", owner_and_mode(directory)) << place.what;
            EXPECT_EQ(directory == target ? "info" : "", listing(directory)) << place.what;
        }
    }
    remove_tree(target.c_str(), 1);
}

// Parallel switches of delivery on, a bounded load test: every round starts
// from a file without the delivery line, and after several processes turned
// delivery on at once the file holds it exactly once; two lines would
// deliver every message twice.
TEST_F(QmailTest, ParallelMailboxSwitchesNeverDoubleTheDeliveryLine)
{
    constexpr int kProcesses = 6;
    // At least kMinRounds rounds however slow the machine is (a checked
    // build under load), then more while the time allows.
    constexpr int kMinRounds = 20;
    constexpr int kRounds = 300;
    // Twenty rounds always fit, even past the six seconds; beyond that the loop ends at the
    // deadline or after 300 rounds, whichever comes first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
    const std::string start = "| true\n&a@example.org\n";
    for (int rounds = 0;
         rounds < kRounds && (rounds < kMinRounds || std::chrono::steady_clock::now() < deadline); ++rounds) {
        write_file(qmail, start);
        // The pipe serves as a starting gate. Nothing is ever written to it: the children block in
        // read until the last write end is closed, and then all see the end of file together.
        int gate[2];
        ASSERT_EQ(0, pipe(gate));
        // Output still in the buffers would be copied into each child and could appear more than
        // once.
        fflush(stdout);
        fflush(stderr);
        pid_t children[kProcesses];
        for (pid_t &child : children) {
            child = fork();
            if (child == 0) {
                // Each child must drop its own copy of the write end. As long as one copy is open,
                // read does not see the end of file and no child gets past the gate.
                close(gate[1]);
                char byte;
                // Only the end of file, a result of 0, counts as the signal; a read error makes
                // the child exit with 3 and fails the round.
                if (read(gate[0], &byte, 1) != 0)
                    _exit(3);
                // _exit leaves at once, so the child neither runs the cleanup of the fixture nor
                // goes on with the parent's tests.
                _exit(qmail_add_mailbox(qmail.c_str()) == 0 ? 0 : 1);
            }
        }
        close(gate[0]);
        close(gate[1]);  // lets every child go at once
        for (pid_t child : children) {
            int status = 0;
            // All children are waited for before the file is read, so the content is final, and a
            // switch that reported failure stops the test here.
            ASSERT_EQ(child, waitpid(child, &status, 0));
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << rounds;
        }
        ASSERT_EQ(start + kDelivery, read_file(qmail)) << "round " << rounds;
    }
}

}  // namespace
