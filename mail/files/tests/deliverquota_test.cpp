// Courier's deliverquota as the peer: it enforces the quota written into
// maildirsize and appends its own usage lines, which the reader then sums.

#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "mail/files/maildir_quota.h"
#include "mail/files/mbox_quota.h"
#include "tests/support/maildir_fixture.h"

namespace {

using namespace maildir_test;

const char kDeliverquota[] = "/usr/sbin/deliverquota";

// Delivers message through deliverquota, run as popuser in the mailbox
// with "./Maildir" as the .qmail line names it: "exit N" and its output.
std::string deliver(const std::string &mailbox, const std::string &message)
{
    const int input = memfd_create("message", 0);
    const int output = memfd_create("output", 0);
    if (write(input, message.data(), message.size()) != static_cast<ssize_t>(message.size()))
        return "unable to write the message";
    lseek(input, 0, SEEK_SET);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(input, 0);
        dup2(output, 1);
        dup2(output, 2);
        if (chdir(mailbox.c_str()) != 0 || setgroups(0, nullptr) != 0 || setgid(popuser_gid()) != 0 ||
            setuid(popuser_uid()) != 0)
            _exit(120);
        execl(kDeliverquota, kDeliverquota, "./Maildir", static_cast<char *>(nullptr));
        _exit(121);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const std::string text = halvo_test::read_whole_descriptor(output);
    close(input);
    close(output);
    return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n" + text;
}

std::string message_of(size_t body_bytes)
{
    return "From: sender@example.net\nSubject: quota\n\n" + std::string(body_bytes, 'x') + "\n";
}

// The usage lines: ours right-aligned in 12 columns with no separator,
// deliverquota's in 12 columns with one blank between.
std::string our_line(long long bytes, long long count)
{
    char line[64];
    snprintf(line, sizeof line, "%12lld%12lld\n", bytes, count);
    return line;
}
std::string peer_line(long long bytes, long long count)
{
    char line[64];
    snprintf(line, sizeof line, "%12lld %12lld\n", bytes, count);
    return line;
}

std::string read_totals(const std::string &maildir, int no_recount)
{
    int64_t bytes = -1, count = -1, byte_quota = -1;
    uint64_t count_quota = 0;
    const int result = read_maildirsize(maildir.c_str(), no_recount, &bytes, &count, &byte_quota, &count_quota);
    return std::to_string(result) + ": " + std::to_string(bytes) + " " + std::to_string(count) + " " +
           std::to_string(byte_quota) + " " + std::to_string(count_quota);
}

class DeliverquotaTest : public MaildirTest {};

TEST_F(DeliverquotaTest, RefusesOverTheQuotaAndAppendsWhatItDelivers)
{
    ASSERT_EQ(0, access(kDeliverquota, X_OK)) << "package maildrop";
    const std::string mailbox = make_mailbox("peer.example", "info");
    const std::string maildir = mailbox + "/Maildir";
    write_file(maildir + "/cur/1700000000.M1P1.host,S=1000:2,S", std::string(1000, 'o'));
    give_to_popuser(std::string(kMailRoot) + "/peer.example");

    ASSERT_EQ(1, set_mbox_quota("peer.example", "info", 5000));
    const std::string written = "5000S,0C\n" + our_line(1000, 1);
    EXPECT_EQ(written, read_file(maildir + "/maildirsize"));

    const std::string big = message_of(6000);
    EXPECT_EQ("exit 77\nMail quota exceeded.\n", deliver(mailbox, big));
    EXPECT_EQ("", listing(maildir + "/new"));
    EXPECT_EQ(written, read_file(maildir + "/maildirsize"));

    const std::string small = message_of(100);
    EXPECT_EQ("exit 0\n", deliver(mailbox, small));
    const std::string delivered = listing(maildir + "/new");
    const std::string size_mark = ",S=" + std::to_string(small.size());
    ASSERT_EQ(size_mark, delivered.substr(delivered.size() - size_mark.size())) << delivered;
    EXPECT_EQ(small, read_file(maildir + "/new/" + delivered));
    EXPECT_EQ(written + peer_line(static_cast<long long>(small.size()), 1), read_file(maildir + "/maildirsize"));

    // The reader sums our line and the peer's; a recount from the names
    // comes to the same; a new quota starts from that count.
    const long long total = 1000 + static_cast<long long>(small.size());
    EXPECT_EQ("1: " + std::to_string(total) + " 2 5000 0", read_totals(maildir, 1));
    ASSERT_EQ(0, rename((maildir + "/maildirsize").c_str(), (maildir + "/maildirsize.kept").c_str()));
    EXPECT_EQ("0: 0 0 9223372036854775807 18446744073709551615", read_totals(maildir, 1));
    EXPECT_EQ("1: " + std::to_string(total) + " 2 9223372036854775807 18446744073709551615",
              read_totals(maildir, 0));
    ASSERT_EQ(1, set_mbox_quota("peer.example", "info", 1100));
    EXPECT_EQ("1100S,0C\n" + our_line(total, 2), read_file(maildir + "/maildirsize"));
    EXPECT_EQ(1, maildir_quota_exceeded(maildir.c_str(), 1, 0));

    // Over the new quota even a small message is refused.
    EXPECT_EQ("exit 77\nMail quota exceeded.\n", deliver(mailbox, small));
    // Without a limit it is delivered again.
    ASSERT_EQ(1, set_mbox_quota("peer.example", "info", -1));
    EXPECT_EQ("exit 0\n", deliver(mailbox, small));
    EXPECT_EQ("0S,0C\n" + our_line(total, 2) + peer_line(static_cast<long long>(small.size()), 1),
              read_file(maildir + "/maildirsize"));
}

}  // namespace
