// maildirsize written, read and counted on real Maildir trees owned by
// popuser, in the sandbox (the mail root is a private tmpfs).

#include <stdio.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/files/maildir_quota.h"
#include "mail/files/maildirsize_text.h"
#include "mail/files/mbox_quota.h"
#include "tests/support/maildir_fixture.h"
#include "mail/files/tests/rename_fault.h"

namespace {

using namespace maildir_test;

// Both numbers are right-aligned in 12 columns with no separator of their own: 3345 and 2 give
// eight spaces, 3345, eleven spaces, 2. The comparisons are exact, so the padding matters.
std::string usage_line(long long bytes, unsigned long long count)
{
    char line[64];
    snprintf(line, sizeof line, "%12lld%12llu\n", bytes, count);
    return line;
}

// The two messages most mailboxes here hold: 3345 bytes by their names.
void add_two_messages(const std::string &maildir)
{
    // Both files are empty, so a total of 1000 + 2345 can come from nowhere but the S= fields of
    // the names.
    write_file(maildir + "/new/1700000000.M1P1.host,S=1000", "");
    write_file(maildir + "/cur/1700000001.M2P2.host,S=2345:2,S", "");
}

// An @attachments directory whose size, as the quota sees it (the
// directory's own size and its file's), is exactly bytes.
void make_attachments(const std::string &mailbox, off_t bytes)
{
    const std::string store = mailbox + "/@attachments";
    make_dir(store);
    write_file(store + "/photo.jpg", "");
    struct stat status;
    // Taken after the photo exists, because adding an entry may change the directory's own size.
    ASSERT_EQ(0, stat(store.c_str(), &status));
    // The file gets what the directory leaves over: for 1000 bytes and a directory of 60 it is
    // stretched to 940. The size asked for must not be below the directory's own.
    ASSERT_EQ(0, truncate((store + "/photo.jpg").c_str(), bytes - status.st_size));
    // In a helper an ASSERT returns from the helper alone; the calling test is marked as failed
    // but goes on.
    ASSERT_EQ(bytes, disk_usage(store.c_str(), 0));
}

// Adds nothing to the fixture but a suite name, and serves as the base for the tests of failing
// attempts below.
class MaildirQuotaTest : public MaildirTest {};

TEST_F(MaildirQuotaTest, SetMboxQuotaWritesTheQuotaLessTheAttachments)
{
    const std::string warning = "WARNING: @attachments directory is big enough to disable delivery!\n";
    // The header is the quota minus the attachments: 10485760 - 1048576 = 9437184. A result of 0
    // or less becomes 1S, since 0S would lift the limit; the warning comes when the attachments
    // exceed the quota, not when they equal it. A quota of -1 stays 0S whatever the attachments.
    // The last two rows show that names are folded to lower case and converted to their xn-- form
    // before the path is built.
    struct Case {
        const char *domain;   // as the caller gives it
        const char *mailname;
        const char *directory;  // the mailbox below the mail root
        int64_t quota;
        off_t attachments;  // 0: no @attachments
        std::string header;
        std::string printed;
    } cases[] = {
        {"unlimited.example", "info", "unlimited.example/info", -1, 0, "0S,0C\n", ""},
        {"zero.example", "info", "zero.example/info", 0, 0, "1S,0C\n", ""},
        {"plain.example", "info", "plain.example/info", 10485760, 0, "10485760S,0C\n", ""},
        {"attached.example", "info", "attached.example/info", 10485760, 1048576, "9437184S,0C\n", ""},
        {"big.example", "info", "big.example/info", 1000, 1048576, "1S,0C\n", warning},
        {"exact.example", "info", "exact.example/info", 1048576, 1048576, "1S,0C\n", ""},
        {"nolimit.example", "info", "nolimit.example/info", -1, 1048576, "0S,0C\n", ""},
        {"Mixed.Example", "Sales", "mixed.example/sales", 5000, 0, "5000S,0C\n", ""},
        {"b\xC3\xBC" "cher.example", "info", "xn--bcher-kva.example/info", 5000, 0, "5000S,0C\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.directory);
        const std::string mailbox = std::string(kMailRoot) + "/" + c.directory;
        const std::string slash = c.directory;
        // The directory is split at its slash: "plain.example/info" gives the domain and the
        // mailname for the fixture, already in the form used on disk.
        make_mailbox(slash.substr(0, slash.find('/')), slash.substr(slash.find('/') + 1));
        add_two_messages(mailbox + "/Maildir");
        if (c.attachments > 0)
            make_attachments(mailbox, c.attachments);
        give_to_popuser(std::string(kMailRoot) + "/" + slash.substr(0, slash.find('/')));

        EXPECT_EQ("result 1\n" + c.printed,
                  transcript([&c] { return set_mbox_quota(c.domain, c.mailname, c.quota); }));
        // The usage is 3345 bytes and 2 messages in each case: attachments lower the quota in the
        // header but are not added to the usage line.
        EXPECT_EQ(c.header + usage_line(3345, 2), read_file(mailbox + "/Maildir/maildirsize"));
        EXPECT_EQ("popuser:popuser 0644", owner_and_mode(mailbox + "/Maildir/maildirsize"));
        // The file is built under a temporary name in tmp and renamed into place, so nothing may
        // remain there.
        EXPECT_EQ("", listing(mailbox + "/Maildir/tmp"));
    }
}

TEST_F(MaildirQuotaTest, SetMboxQuotaReportsAMailboxItCannotReach)
{
    const std::string missing = std::string(kMailRoot) + "/missing.example/info";
    EXPECT_EQ("result 0\nunable to change to mbox folder " + missing +
                  ": No such file or directory\nSystem error 2: No such file or directory\n",
              transcript([] { return set_mbox_quota("missing.example", "info", 100); }));
    EXPECT_EQ("result 0\nidn_toascii(\xFF.example) failed: Iconv error\n",
              transcript([] { return set_mbox_quota("\xFF.example", "info", 100); }));
    // 4096 characters are already as long as the longest path Linux accepts, so no full path can
    // be built from this name.
    const std::string long_name(4096, 'a');
    EXPECT_EQ("result 0\ndomain and/or user name too long to be stored on the filesystem\n",
              transcript([&long_name] { return set_mbox_quota("long.example", long_name.c_str(), 100); }));
}

TEST_F(MaildirQuotaTest, UsageCountFollowsTheMaildirPlusPlusRules)
{
    const std::string maildir = make_mailbox("count.example", "info") + "/Maildir";
    write_file(maildir + "/new/1.host,S=1000", "");                // 1000 by its name
    write_file(maildir + "/cur/2.host,S=2345:2,S", "");            // 2345, flags after ':'
    write_file(maildir + "/cur/plain", "1234567");                 // 7 on disk
    write_file(maildir + "/cur/3.host,S=12,W=20:2,", "abc");       // not followed by ':': 3 on disk
    write_file(maildir + "/cur/4.host,S=:2,", "ab");               // no number: 2 on disk
    // A link is measured itself and not its target: its size is the length of the text
    // "/etc/passwd", 11 characters.
    ASSERT_EQ(0, symlink("/etc/passwd", (maildir + "/cur/link").c_str()));  // the link's 11
    write_file(maildir + "/tmp/5.host,S=5000", "");                // tmp: not counted
    make_maildir(maildir + "/.Trash");
    write_file(maildir + "/.Trash/cur/6.host,S=9000:2,S", "");     // Trash: not counted
    make_maildir(maildir + "/.Sent");
    write_file(maildir + "/.Sent/new/7.host,S=100", "");
    write_file(maildir + "/.Sent/cur/8.host,S=50:2,S", "");
    // An empty folder must be accepted silently and add nothing to either total.
    make_maildir(maildir + "/.Drafts");
    make_maildir(maildir + "/Trash");                              // no dot: no folder
    write_file(maildir + "/Trash/cur/9.host,S=70", "");
    // A folder that is a link to mail elsewhere is not entered.
    make_maildir("/root/linked-folder");
    write_file("/root/linked-folder/cur/10.host,S=4000", "");
    ASSERT_EQ(0, symlink("/root/linked-folder", (maildir + "/.Linked").c_str()));
    give_to_popuser(std::string(kMailRoot) + "/count.example");

    const time_t before = time(nullptr);
    // The linked folder is reported, but the rebuild goes on and still succeeds. The quotas 777
    // and 5 are passed straight into the header.
    EXPECT_EQ("result 1\nBad/unrecognized entry .Linked within Maildir folder " + maildir + "\n",
              transcript([&maildir] {
                  return rebuild_maildirsize(maildir.c_str(), popuser_uid(), popuser_gid(), 777, 5);
              }));
    // Eight files count: five in the main cur, one in new, and two in .Sent. The bytes add up to
    // 3518.
    EXPECT_EQ("777S,5C\n" + usage_line(1000 + 2345 + 7 + 3 + 2 + 11 + 100 + 50, 8),
              read_file(maildir + "/maildirsize"));
    // Nothing changed during the count: the file keeps its fresh time.
    struct stat status;
    ASSERT_EQ(0, stat((maildir + "/maildirsize").c_str(), &status));
    // The clock was read before the rebuild, so a file marked as stale, which gets a time in the
    // past, would fail here.
    EXPECT_GE(status.st_mtime, before);

    int64_t bytes = 0, count = 0;
    // With the file gone there are no stored totals to read, so maildir_size has to arrive at the
    // same 3518 bytes and 8 messages from the directories.
    unlink((maildir + "/maildirsize").c_str());
    EXPECT_EQ(1, maildir_size(maildir.c_str(), &bytes, &count));
    EXPECT_EQ("3518 8", std::to_string(bytes) + " " + std::to_string(count));
}

TEST_F(MaildirQuotaTest, LinksPlantedInAMaildirAreNeverFollowed)
{
    // This tree and the victim file lie outside the mail root and are not handed to popuser, so
    // any change to them shows that a link was followed.
    make_maildir("/root/elsewhere");
    write_file("/root/elsewhere/new/1.host,S=4000", "");
    write_file("/root/victim", "victim\n");

    // The Maildir itself is a link: nothing is written where it points.
    const std::string moved = make_mailbox("links.example", "moved");
    // The real directory is moved aside because a link cannot be created under a name that is in
    // use.
    ASSERT_EQ(0, rename((moved + "/Maildir").c_str(), (moved + "/Maildir.old").c_str()));
    ASSERT_EQ(0, symlink("/root/elsewhere", (moved + "/Maildir").c_str()));
    // maildirsize is a link to a root file, cur a link to mail elsewhere.
    const std::string maildir = make_mailbox("links.example", "info") + "/Maildir";
    write_file(maildir + "/new/1.host,S=10", "");
    ASSERT_EQ(0, symlink("/root/victim", (maildir + "/maildirsize").c_str()));
    // cur has to be removed before a link can take its name, which works because it is still
    // empty.
    ASSERT_EQ(0, rmdir((maildir + "/cur").c_str()));
    ASSERT_EQ(0, symlink("/root/elsewhere/new", (maildir + "/cur").c_str()));
    // maildirsize is a FIFO that nobody writes.
    const std::string fifo = make_mailbox("links.example", "fifo") + "/Maildir";
    write_file(fifo + "/new/1.host,S=20", "");
    // Opening a FIFO for reading normally waits for a writer. None ever comes here, so a reader
    // that opened it that way would hang the test.
    ASSERT_EQ(0, mkfifo((fifo + "/maildirsize").c_str(), 0644));
    give_to_popuser(std::string(kMailRoot) + "/links.example");

    // The refusal prints nothing; the result of 0 is the sole sign of it.
    EXPECT_EQ("result 0\n", transcript([] { return set_mbox_quota("links.example", "moved", 100); }));
    EXPECT_EQ("cur new tmp", listing("/root/elsewhere"));
    EXPECT_EQ("", listing("/root/elsewhere/tmp"));
    // The trailing slash matters: with it the system resolves a link in the last component, so a
    // check on the path as given would see the directory behind the link.
    EXPECT_EQ("result 0\n", transcript([] { return maildir_set_quota((std::string(kMailRoot) +
                                                                       "/links.example/moved/Maildir/")
                                                                          .c_str(),
                                                                      100); }));
    EXPECT_EQ("cur new tmp", listing("/root/elsewhere"));

    // Without a recount the linked maildirsize yields nothing. With one, info counts its 10 bytes
    // in new but not the 4000 behind the linked cur, and the mailbox with the FIFO counts its 20.
    struct Read {
        const char *maildir;
        int no_recount;
        std::string expected;
    } reads[] = {
        {"info", 1, "result 0\n0 0\n"},
        {"info", 0, "result 1\n10 1\n"},
        {"fifo", 0, "result 1\n20 1\n"},
    };
    for (const Read &r : reads) {
        SCOPED_TRACE(std::string(r.maildir) + " " + std::to_string(r.no_recount));
        const std::string path = std::string(kMailRoot) + "/links.example/" + r.maildir + "/Maildir";
        EXPECT_EQ(r.expected, transcript([&path, &r] {
                      // The totals start at -1, so the zeros expected after a failed read prove
                      // that the function set them.
                      int64_t bytes = -1, count = -1, byte_quota = 0;
                      uint64_t count_quota = 0;
                      const int result =
                          read_maildirsize(path.c_str(), r.no_recount, &bytes, &count, &byte_quota, &count_quota);
                      // The result line stands first in a transcript even though this text is said
                      // before the call returns.
                      say(std::to_string(bytes) + " " + std::to_string(count));
                      return result;
                  }));
    }

    // The rebuild replaces the link with a file of its own.
    EXPECT_EQ("result 1\n", transcript([] { return set_mbox_quota("links.example", "info", 5000); }));
    EXPECT_EQ("5000S,0C\n" + usage_line(10, 1), read_file(maildir + "/maildirsize"));
    EXPECT_EQ("popuser:popuser 0644", owner_and_mode(maildir + "/maildirsize"));
    // A rename replaces the link and not the file it points to, so the content, owner and mode
    // over there must be as before.
    EXPECT_EQ("victim\n", read_file("/root/victim"));
    EXPECT_EQ("root:0 0644", owner_and_mode("/root/victim"));
}

TEST_F(MaildirQuotaTest, ReadMaildirsizeRecountsWhatItCannotParse)
{
    const std::string maildir = make_mailbox("read.example", "info") + "/Maildir";
    add_two_messages(maildir);
    give_to_popuser(std::string(kMailRoot) + "/read.example");
    const std::string corrupted = "maildirsize quota header is corrupted. Please run boxmend utility to fix.\n";
    // The largest int64_t and uint64_t values, which the quotas hold when no header could be read.
    // Zero cannot be used for this, because it is what a header without limits gives.
    const std::string no_limits = "9223372036854775807 18446744073709551615";
    auto lines = [](int times, const char *line) {
        std::string text;
        for (int i = 0; i < times; ++i)
            text += line;
        return text;
    };
    // 6 bytes of header, 5 of "10 1" and 1277 lines of 4 bytes make 5119. Replacing one short line
    // by 5 + 4 bytes less 4 would not fit evenly, so the next text adds a second "10 1" and drops
    // one short line: 6 + 10 + 5104 = 5120.
    const std::string just_fits = "0S,0C\n10 1\n" + lines(1277, "1 1\n");
    const std::string too_large = "0S,0C\n10 1\n10 1\n" + lines(1276, "1 1\n");
    // These checks tie the two texts to the limit: one byte below MAILDIRSIZE_MAX_LENGTH is still
    // read, a file of exactly that length is not.
    ASSERT_EQ(size_t{MAILDIRSIZE_MAX_LENGTH - 1}, just_fits.size());
    ASSERT_EQ(size_t{MAILDIRSIZE_MAX_LENGTH}, too_large.size());

    // The numbers after the result are bytes, messages, byte quota and count quota. A bad header
    // loses both quotas, while a bad usage line loses the totals but keeps the quota, as in "5000
    // 0". The header is read leniently: "abc" counts as 0, and an unknown unit passes if a count
    // follows. A negative quota or a blank at its end is refused. In the overflow case
    // 9223372036854775807 + 1 no longer fits int64_t. With a recount the totals become 3345 and 2.
    struct Case {
        const char *name;
        const char *content;  // null: no maildirsize
        std::string content_text;
        std::string no_recount;  // what the read gives with the no-recount flag
        std::string recount;     // and without it
    } cases[] = {
        {"quota and deltas", "1000S,10C\n 100 1\n-50 -1\n", "", "result 1\n50 0 1000 10\n",
         "result 1\n50 0 1000 10\n"},
        {"own file", "5000S,0C\n        3345           2\n          22            1\n", "",
         "result 1\n3367 3 5000 0\n", "result 1\n3367 3 5000 0\n"},
        {"bytes only", "5000S\n", "", "result 1\n0 0 5000 0\n", "result 1\n0 0 5000 0\n"},
        {"other unit", "5000X,7C\n", "", "result 1\n0 0 5000 7\n", "result 1\n0 0 5000 7\n"},
        {"no number", "abc\n5 1\n", "", "result 1\n5 1 0 0\n", "result 1\n5 1 0 0\n"},
        {"just a newline", "\n", "", "result 1\n0 0 0 0\n", "result 1\n0 0 0 0\n"},
        {"count no number", "100S,abc\n", "", "result 0\n" + corrupted + "0 0 " + no_limits + "\n",
         "result 1\n" + corrupted + "3345 2 " + no_limits + "\n"},
        {"empty file", "", "", "result 0\n" + corrupted + "0 0 " + no_limits + "\n",
         "result 1\n" + corrupted + "3345 2 " + no_limits + "\n"},
        {"unit without count", "5000X\n", "", "result 0\n" + corrupted + "0 0 " + no_limits + "\n",
         "result 1\n" + corrupted + "3345 2 " + no_limits + "\n"},
        {"negative quota", "-5S\n", "", "result 0\n" + corrupted + "0 0 " + no_limits + "\n",
         "result 1\n" + corrupted + "3345 2 " + no_limits + "\n"},
        {"blank after header", "5S,3C \n", "", "result 0\n" + corrupted + "0 0 " + no_limits + "\n",
         "result 1\n" + corrupted + "3345 2 " + no_limits + "\n"},
        {"unterminated line", "5000S,0C\n100 1", "", "result 0\n0 0 5000 0\n", "result 1\n3345 2 5000 0\n"},
        {"extra field", "5000S,0C\n10 1 x\n", "", "result 0\n0 0 5000 0\n", "result 1\n3345 2 5000 0\n"},
        {"empty line", "5000S,0C\n\n", "", "result 0\n0 0 5000 0\n", "result 1\n3345 2 5000 0\n"},
        {"sum overflows", "5000S,0C\n9223372036854775807 1\n1 1\n", "", "result 0\n0 0 5000 0\n",
         "result 1\n3345 2 5000 0\n"},
        {"5119 bytes", nullptr, just_fits, "result 1\n1287 1278 0 0\n", "result 1\n1287 1278 0 0\n"},
        {"5120 bytes", nullptr, too_large, "result 0\n0 0 " + no_limits + "\n",
         "result 1\n3345 2 " + no_limits + "\n"},
        {"no maildirsize", nullptr, "", "result 0\n0 0 " + no_limits + "\n", "result 1\n3345 2 " + no_limits + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file, so the last one, which writes none, does not read what
        // an earlier case left.
        unlink((maildir + "/maildirsize").c_str());
        // The built texts go into content_text because content holds a literal. An empty literal
        // still writes a file, which keeps "empty file" apart from "no maildirsize".
        if (c.content != nullptr || !c.content_text.empty())
            write_file(maildir + "/maildirsize", c.content != nullptr ? c.content : c.content_text);
        for (int no_recount : {1, 0}) {
            EXPECT_EQ(no_recount ? c.no_recount : c.recount, transcript([&maildir, no_recount] {
                          int64_t bytes = -1, count = -1, byte_quota = -1;
                          uint64_t count_quota = 0;
                          const int result = read_maildirsize(maildir.c_str(), no_recount, &bytes, &count,
                                                              &byte_quota, &count_quota);
                          say(std::to_string(bytes) + " " + std::to_string(count) + " " +
                              std::to_string(byte_quota) + " " + std::to_string(count_quota));
                          return result;
                      }));
        }
    }
    // A recount is allowed here, but there is no Maildir to count, so the call still fails. The
    // values are not looked at and need no start value.
    EXPECT_EQ("result 0\n", transcript([] {
                  int64_t bytes, count, byte_quota;
                  uint64_t count_quota;
                  return read_maildirsize((std::string(kMailRoot) + "/read.example/none").c_str(), 0, &bytes,
                                          &count, &byte_quota, &count_quota);
              }));
}

TEST_F(MaildirQuotaTest, QuotaExceededAddsToTheUsageInTheFile)
{
    const std::string maildir = make_mailbox("exceeded.example", "info") + "/Maildir";
    add_two_messages(maildir);  // never counted: no recount here
    // Reaching a quota is allowed and passing it is not: 900 + 100 fits in 1000, 900 + 101 does
    // not. Adding INT64_MAX to 900 must count as exceeded and not wrap to a negative sum. A
    // negative usage is taken as 0: -5000 + 1001 would otherwise seem to fit. A quota of 0 sets no
    // limit, and a corrupted or missing file answers "not exceeded".
    struct Case {
        const char *content;  // null: no maildirsize
        int64_t added_bytes;
        int64_t added_count;
        int exceeded;
        const char *printed;
    } cases[] = {
        {"1000S,3C\n 900 2\n", 100, 0, 0, ""},
        {"1000S,3C\n 900 2\n", 101, 0, 1, ""},
        {"1000S,3C\n 900 2\n", 0, 1, 0, ""},
        {"1000S,3C\n 900 2\n", 0, 2, 1, ""},
        {"1000S,3C\n 900 2\n", INT64_MAX, 0, 1, ""},
        {"0S,0C\n 900 2\n", 1000000000, 1000000000, 0, ""},
        {"1000S,0C\n-5000 -3\n", 1000, 0, 0, ""},
        {"1000S,0C\n-5000 -3\n", 1001, 0, 1, ""},
        {"1000S,1C\n-5000 -3\n", 0, 2, 1, ""},
        {"1000S", 5000, 0, 0, "maildirsize quota header is corrupted. Please run boxmend utility to fix.\n"},
        {nullptr, 5000, 0, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.content ? c.content : "(none)") + " + " + std::to_string(c.added_bytes) +
                     " " + std::to_string(c.added_count));
        unlink((maildir + "/maildirsize").c_str());
        if (c.content != nullptr)
            write_file(maildir + "/maildirsize", c.content);
        EXPECT_EQ("result " + std::to_string(c.exceeded) + "\n" + c.printed,
                  transcript([&] { return maildir_quota_exceeded(maildir.c_str(), c.added_bytes, c.added_count); }));
    }
}

TEST_F(MaildirQuotaTest, RebuildWithoutCurMarksTheFileStale)
{
    const std::string maildir = make_mailbox("stale.example", "info") + "/Maildir";
    ASSERT_EQ(0, rmdir((maildir + "/cur").c_str()));
    write_file(maildir + "/new/1.host,S=10", "");
    give_to_popuser(std::string(kMailRoot) + "/stale.example");
    // A time well in the past, so that the mark cannot be mistaken for now.
    const struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
    // Set after the message was written, since creating a file in new would move the directory's
    // time to the present.
    ASSERT_EQ(0, utimes((maildir + "/new").c_str(), times));

    // The missing cur is reported, yet the rebuild succeeds and writes what it could count, the 10
    // bytes in new.
    EXPECT_EQ("result 1\nMaildir subfolder 'cur' stat failed\nSystem error 5: Input/output error\n",
              transcript([&maildir] { return maildir_set_quota(maildir.c_str(), 300); }));
    EXPECT_EQ("300S,0C\n" + usage_line(10, 1), read_file(maildir + "/maildirsize"));
    struct stat status;
    ASSERT_EQ(0, stat((maildir + "/maildirsize").c_str(), &status));
    // The mark is a modification time 960 seconds before that of new: 1600000000 - 960 =
    // 1599999040. The file is thus older than a directory it was counted from.
    EXPECT_EQ(1600000000 - 960, status.st_mtime);
}

// The stale mark is set on the file that was written, not on whatever the
// name holds by then: a hard link that popuser puts in place of maildirsize
// right after the rename keeps its target's times.
TEST_F(MaildirQuotaTest, StaleMarkNeverReachesALinkPutInPlaceAfterTheRename)
{
    const std::string maildir = make_mailbox("stale.example", "info") + "/Maildir";
    // The victim lies inside the mail root because a hard link cannot cross file systems.
    const std::string victim = std::string(kMailRoot) + "/victim";
    write_file(victim, "keep\n");
    const struct timeval kept[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimes(victim.c_str(), kept));
    // Without cur the rebuild takes the path that marks its file as stale; with it there would be
    // no mark to misplace.
    ASSERT_EQ(0, rmdir((maildir + "/cur").c_str()));
    const struct timeval times[2] = {{1600000000, 0}, {1600000000, 0}};
    ASSERT_EQ(0, utimes((maildir + "/new").c_str(), times));

    const std::string run = transcript([&] {
        // The hook runs between the rename and the marking. It removes the new maildirsize and
        // gives its name to the victim, so setting the time through the path would hit the wrong
        // file.
        rename_fault.after_rename = [&] {
            unlink((maildir + "/maildirsize").c_str());
            link(victim.c_str(), (maildir + "/maildirsize").c_str());
        };
        return maildir_set_quota(maildir.c_str(), 300);
    });
    // Just the start is compared: the result has to be 1, and the message about the missing cur
    // that follows is covered by the test before.
    EXPECT_EQ(0u, run.find("result 1\n")) << run;
    struct stat status;
    ASSERT_EQ(0, stat(victim.c_str(), &status));
    // Had the mark gone through the name, the victim would now carry 1599999040.
    EXPECT_EQ(1700000000, status.st_mtime);
    EXPECT_EQ("keep\n", read_file(victim));
}

// The temporary name holds the time in seconds and the process id: a child
// that took the names of every second around the run sees all five
// attempts fail; so does a Maildir whose tmp is a link. The rebuild pauses
// two seconds after each failed attempt, so each case takes ten seconds: the
// two cases are two tests, which the suite runs side by side.
class RebuildAttemptsTest : public MaildirQuotaTest {
protected:
    // A rebuild of maildir gives up after its five attempts and their
    // pauses, and leaves nothing behind; with takeNames the names of the
    // next minute are taken first.
    void expectGivingUp(const std::string &maildir, bool takeNames)
    {
        const std::string gave_up = "result 0\nMaximal allowed number of attempts to create a maildirsize file "
                                    "exceeded\nSystem error 11: Resource temporarily unavailable\n";
        const time_t start = time(nullptr);
        // The names are taken inside the callable because they contain getpid(), which has to be
        // the id of the process that runs the rebuild.
        EXPECT_EQ(gave_up, transcript([&maildir, takeNames] {
                      if (takeNames) {
                          char host[256];
                          gethostname(host, sizeof host);
                          // The host part of the name is cut to 64 characters, so a longer host
                          // name still gives the names the rebuild will try. It also ends the
                          // string if gethostname filled the buffer without doing so.
                          host[64] = '\0';
                          const time_t now = time(nullptr);
                          // From one second ago to 59 seconds ahead makes 61 names, well beyond
                          // the ten seconds in which the five attempts fall.
                          for (time_t second = now - 1; second < now + 60; ++second)
                              write_file(maildir + "/tmp/" + std::to_string(second) + "." +
                                             std::to_string(getpid()) + "." + host + "-maildirsize",
                                         "");
                      }
                      return rebuild_maildirsize(maildir.c_str(), popuser_uid(), popuser_gid(), 1, 0);
                  }));
        // Five pauses of two seconds. Whole seconds are enough for this check: rounding both
        // readings down cannot turn ten elapsed seconds into nine.
        EXPECT_GE(time(nullptr) - start, 10);
        // No maildirsize may appear beside the three subdirectories after giving up.
        EXPECT_EQ("cur new tmp", listing(maildir));
    }
};

TEST_F(RebuildAttemptsTest, RebuildGivesUpAfterFiveAttemptsWhenEveryNameIsTaken)
{
    const std::string taken = make_mailbox("taken.example", "info") + "/Maildir";
    give_to_popuser(std::string(kMailRoot) + "/taken.example");
    expectGivingUp(taken, true);
}

TEST_F(RebuildAttemptsTest, RebuildGivesUpAfterFiveAttemptsWhenTmpIsALink)
{
    const std::string linked = make_mailbox("linked.example", "info") + "/Maildir";
    // The target exists and is a real directory, so following the link would let the rebuild
    // create its file there.
    make_dir("/root/tmp-target");
    ASSERT_EQ(0, rmdir((linked + "/tmp").c_str()));
    ASSERT_EQ(0, symlink("/root/tmp-target", (linked + "/tmp").c_str()));
    give_to_popuser(std::string(kMailRoot) + "/linked.example");
    expectGivingUp(linked, false);
    // The attempts must fail because of the link itself, without leaving even a temporary file
    // behind it.
    EXPECT_EQ("", listing("/root/tmp-target"));
}

// Rebuilds replace the file whole: a reader running beside them, until
// the last rebuild is done, always finds a complete file with one of the
// quotas written, never a partial or missing one.
TEST_F(MaildirQuotaTest, ReadersBesideRebuildsSeeTheOldOrTheNewFile)
{
    const std::string maildir = make_mailbox("busy.example", "info") + "/Maildir";
    add_two_messages(maildir);
    give_to_popuser(std::string(kMailRoot) + "/busy.example");
    // The first file has to exist before the fork, or the reader could start before there is
    // anything to read.
    ASSERT_EQ(1, maildir_set_quota(maildir.c_str(), 1000));
    // Lies outside the Maildir, so that it is neither counted nor listed with the mailbox.
    const std::string done = std::string(kMailRoot) + "/rebuilds-done";

    const pid_t writer = fork();
    if (writer == 0) {
        int failed = 0;
        // Even rounds write 2000 and odd ones 1000. Round 299 is the last, which is why the final
        // file must show 1000.
        for (int rebuild = 0; rebuild < 300; ++rebuild)
            failed += maildir_set_quota(maildir.c_str(), rebuild % 2 == 0 ? 2000 : 1000) != 1;
        // Written even when rebuilds failed, because the reader loops until it sees this file; the
        // failure goes into the exit status.
        write_file(done, "");
        // _exit leaves the child without running the exit handlers or flushing the buffers it
        // copied from the test process.
        _exit(failed == 0 ? 0 : 1);
    }
    const halvo_test::ChildRun reader = halvo_test::run_in_child([&maildir, &done] {
        int reads = 0;
        for (bool last = false; !last; ++reads) {
            // Looked up before the read and not after it, so that one complete read still takes
            // place once the last rebuild is done.
            last = access(done.c_str(), F_OK) == 0;
            int64_t bytes, count, byte_quota;
            uint64_t count_quota;
            // The flag 1 forbids a recount. With a recount allowed, a missing or partial file
            // would be hidden behind freshly counted totals.
            if (read_maildirsize(maildir.c_str(), 1, &bytes, &count, &byte_quota, &count_quota) != 1 ||
                bytes != 3345 || count != 2 || (byte_quota != 1000 && byte_quota != 2000))
                return 1;
        }
        return 0;
    });
    int status = 0;
    ASSERT_EQ(writer, waitpid(writer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a rebuild failed";
    EXPECT_TRUE(reader.exited_with(0)) << "a reader saw a partial or missing maildirsize";
    // 301 rebuilds, counting the one before the fork, must have left no temporary file.
    EXPECT_EQ("", listing(maildir + "/tmp"));
    EXPECT_EQ("1000S,0C\n" + usage_line(3345, 2), read_file(maildir + "/maildirsize"));
}

TEST_F(MaildirQuotaTest, GetMboxSizeAddsTheAttachments)
{
    const std::string mailbox = make_mailbox("size.example", "info");
    // There are no messages in this mailbox, so the 500 can only come from the stored file.
    write_file(mailbox + "/Maildir/maildirsize", "0S,0C\n 500 1\n");
    make_attachments(mailbox, 1000);
    // Asked from the helper and not written out, since the blocks a file takes depend on the file
    // system.
    const int64_t blocks = disk_usage((mailbox + "/@attachments").c_str(), 1);
    const std::string bare = make_mailbox("size.example", "bare");
    // This mailbox keeps its directory but has no Maildir, so the mail part fails while the
    // attachments can still be measured.
    ASSERT_EQ(0, rename((bare + "/Maildir").c_str(), (bare + "/Mail").c_str()));
    make_attachments(bare, 700);
    give_to_popuser(std::string(kMailRoot) + "/size.example");
    const std::string no_entry = "No such file or directory\nSystem error 2: No such file or directory\n";

    // The result is the 0 of the callable; the size is the last line. The block mode changes the
    // attachments alone, and the 500 from maildirsize are added as they are. When the Maildir
    // cannot be reached the error is printed and the mail part counts as 0, which leaves 700 for
    // bare and 0 for missing.
    struct Case {
        const char *mailname;
        int in_blocks;
        std::string expected;
    } cases[] = {
        {"info", 0, "result 0\n1500\n"},
        {"info", 1, "result 0\n" + std::to_string(blocks + 500) + "\n"},
        // The directories are made folded, and so is the name looked for.
        {"Info", 0, "result 0\n1500\n"},
        {"bare", 0, "result 0\nUnable to calculate Maildir++ size: " + no_entry + "700\n"},
        {"missing", 0, "result 0\nUnable to calculate Maildir++ size: " + no_entry + "0\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mailname);
        EXPECT_EQ(c.expected, transcript([&c] {
                      say(std::to_string(get_mbox_size(c.mailname, "size.example", c.in_blocks)));
                      return 0;
                  }));
    }
    EXPECT_EQ("result 1\nidn_toascii() failed: Iconv error\n",
              transcript([] { return static_cast<int>(get_mbox_size("info", "\xFF.example", 0)); }));
    const std::string long_name(4096, 'a');
    EXPECT_EQ("result 1\nuser mailbox path is too long\n",
              transcript([&long_name] { return static_cast<int>(get_mbox_size(long_name.c_str(), "x.example", 0)); }));
}

// The mailbox is reached below the mail root by the walk that refuses "."
// and "..": a name that climbs into another mailbox neither writes that
// mailbox's maildirsize nor counts its mail.
TEST_F(MaildirQuotaTest, MailboxNamesThatClimbOutOfTheirDomainAreRefused)
{
    const std::string victim = make_mailbox("victim.example", "bob");
    add_two_messages(victim + "/Maildir");
    // This mailbox exists, so "./info" and "info/" would lead to a real directory if the system
    // resolved them. They are refused for their form, not for want of a target.
    make_mailbox("own.example", "info");
    give_to_popuser(std::string(kMailRoot) + "/victim.example");
    const std::string invalid = ": Invalid argument\nSystem error 22: Invalid argument\n";
    // Besides ".." and ".", an empty component is refused too, whether it comes from a slash at
    // the end or from two in a row. Each name fails with EINVAL, error 22.
    for (const char *mailname : {"../victim.example/bob", "..", "./info", "info/", "info//x"}) {
        SCOPED_TRACE(mailname);
        const std::string path = std::string(kMailRoot) + "/own.example/" + mailname;
        EXPECT_EQ("result 0\nunable to change to mbox folder " + path + invalid,
                  transcript([&] { return set_mbox_quota("own.example", mailname, 100); }));
        EXPECT_EQ("result 0\nUnable to calculate Maildir++ size" + invalid + "0\n", transcript([&] {
                      say(std::to_string(get_mbox_size(mailname, "own.example", 0)));
                      return 0;
                  }));
    }
    // The fixture makes no maildirsize, so "missing" shows that no quota call reached bob's
    // mailbox through the first name.
    EXPECT_EQ("missing", owner_and_mode(victim + "/Maildir/maildirsize"));
}

}  // namespace
