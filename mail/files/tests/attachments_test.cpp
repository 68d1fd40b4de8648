// Attachment stores under the real mail root: copies with their owners and
// modes, removal, listings, refused names, and links planted by the mailbox
// owner that must never lead root elsewhere. Every call runs in a child so
// that its whole transcript (status, stdout, stderr) is compared.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/syslib/fs_util.h"
#include "tests/support/fs_util_child.h"
#include "mail/files/attachments.h"

namespace {

using halvo_test::run_in_child;
using Names = std::vector<std::string>;

const std::string kDomainDir = "/var/qmail/mailnames/example.com";
// The store path is spelled in lower case, so tests that pass "Jo" or "Example.COM" also check
// that both names are folded before the path is built.
const std::string kStore = kDomainDir + "/jo/@attachments";

// One call's complete visible result. Comparing it as a whole means stray output fails a test as
// surely as a wrong status; the stream operator lets a failed comparison print all three parts.
struct Transcript {
    int status;
    std::string out;
    std::string err;
    bool operator==(const Transcript &other) const
    {
        return status == other.status && out == other.out && err == other.err;
    }
};

std::ostream &operator<<(std::ostream &stream, const Transcript &t)
{
    return stream << "status " << t.status << "\nstdout: " << t.out << "\nstderr: " << t.err;
}

Transcript run(const std::function<int()> &body)
{
    const halvo_test::ChildRun child = run_in_child(body);
    // A child ended by a signal gets -1, which no real exit status (0 to 255) can equal, so a
    // crash never passes for an expected failure.
    return {WIFEXITED(child.status) ? WEXITSTATUS(child.status) : -1, child.out, child.err};
}

// A message of the error routine: on stderr and then on stdout.
Transcript failed(int status, const std::string &message)
{
    return {status, message, message};
}

// A missing file reads as an empty string, and a symbolic link is followed, so tests that care
// about links also check the target or use lstat.
std::string contents(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string &path, const std::string &text)
{
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the caller goes on.
    std::ofstream(path) << text;
}

Names entries(const std::string &directory)
{
    Names names;
    DIR *stream = opendir(directory.c_str());
    // A marker entry instead of an empty list, so that a directory which is missing cannot satisfy
    // a check for an empty one.
    if (stream == nullptr)
        return {"(cannot open)"};
    while (struct dirent *entry = readdir(stream))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(stream);
    // readdir gives no fixed order; sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// For listings whose order depends on the directory scan. The final line feed adds no empty entry:
// "b\na\n" becomes {"a", "b"}.
Names sorted_lines(const std::string &text)
{
    Names lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Gives each test a fresh mailbox "jo" under the real mail root and a scratch directory holding
// the six-byte source file "hello". It has to run as root with popuser present, because the tests
// hand files to that user and expect root-owned ones back.
class Attachments : public ::testing::Test {
protected:
    void SetUp() override
    {
        const struct passwd *popuser = getpwnam("popuser");
        // A fatal failure in SetUp skips the test body, so no test runs with ids left at zero.
        ASSERT_NE(nullptr, popuser);
        uid_ = popuser->pw_uid;
        gid_ = popuser->pw_gid;
        char pattern[] = "/tmp/attachments.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        scratch_ = pattern;
        source_ = scratch_ + "/hello";
        write_file(source_, "hello\n");
        // Clears what an interrupted earlier run may have left, since the domain directory is a
        // fixed path and not unique per run.
        remove_tree(kDomainDir.c_str(), 1);
        make_mailbox("jo");
    }
    void TearDown() override
    {
        remove_tree(kDomainDir.c_str(), 1);
        remove_tree(scratch_.c_str(), 1);
    }

    // A mailbox directory with its store, as the mail storage makes them.
    void make_mailbox(const std::string &mailname)
    {
        // Also runs for a second mailbox of the same domain, so make_dir_owned has to succeed on a
        // directory that already exists.
        ASSERT_EQ(0, make_dir_owned(kDomainDir.c_str(), uid_, gid_, 0750));
        ASSERT_EQ(0, make_dir_owned((kDomainDir + "/" + mailname).c_str(), uid_, gid_, 0700));
        ASSERT_EQ(0, make_dir_owned((kDomainDir + "/" + mailname + "/@attachments").c_str(), uid_, gid_, 0700));
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::string scratch_;
    std::string source_;
};

TEST_F(Attachments, AnAddedAttachmentIsAWholeCopyWithMode0644AndNothingBesideIt)
{
    // Mailname and domain are given in mixed case and must land in the lower-case store, while the
    // attachment's own name keeps its capital.
    EXPECT_EQ((Transcript{0, "", ""}),
              run([&] { return add_attachment("Jo", "Example.COM", source_.c_str(), "Greeting.txt"); }));
    const std::string path = kStore + "/Greeting.txt";
    EXPECT_EQ("hello\n", contents(path));
    struct stat status;
    ASSERT_EQ(0, lstat(path.c_str(), &status));
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask includes the setuid, setgid and sticky bits, so none of them may be set either.
    EXPECT_EQ(0644u, status.st_mode & 07777);
    // A new attachment belongs to the calling process, not to popuser; only a replaced one takes
    // over an earlier owner.
    EXPECT_EQ(geteuid(), status.st_uid);
    EXPECT_EQ(getegid(), status.st_gid);
    // A temporary file left beside the copy would show up here.
    EXPECT_EQ((Names{"Greeting.txt"}), entries(kStore));
}

TEST_F(Attachments, ReplacingAnAttachmentKeepsItsOwnerAndSetsMode0644)
{
    const std::string path = kStore + "/greeting.txt";
    // The old text is longer than the new six bytes, so writing over it without cutting it would
    // leave a visible tail.
    write_file(path, "the old greeting, longer than the new one\n");
    ASSERT_EQ(0, chown(path.c_str(), uid_, gid_));
    // Starts from a mode other than 0644, so the later check proves that the mode is set and not
    // inherited as the owner is.
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    EXPECT_EQ((Transcript{0, "", ""}),
              run([&] { return add_attachment("jo", "example.com", source_.c_str(), "greeting.txt"); }));
    EXPECT_EQ("hello\n", contents(path));
    struct stat status;
    ASSERT_EQ(0, lstat(path.c_str(), &status));
    EXPECT_EQ(0644u, status.st_mode & 07777);
    EXPECT_EQ(uid_, status.st_uid);
    EXPECT_EQ(gid_, status.st_gid);
    EXPECT_EQ((Names{"greeting.txt"}), entries(kStore));
}

TEST_F(Attachments, AFailedCopyLeavesTheStoreAsItWas)
{
    const std::string missing = scratch_ + "/missing";
    EXPECT_EQ(failed(255, "Unable to copy the attachment file " + missing + " to " + kStore +
                              "/a.txt\n\nSystem error 2: No such file or directory\n"),
              run([&] { return add_attachment("jo", "example.com", missing.c_str(), "a.txt"); }));
    EXPECT_EQ(Names{}, entries(kStore));

    // Second case: the source is fine but the store is gone. The message and error are the same as
    // for a missing source.
    remove_tree((kDomainDir + "/jo/@attachments").c_str(), 1);
    EXPECT_EQ(failed(255, "Unable to copy the attachment file " + source_ + " to " + kStore +
                              "/a.txt\n\nSystem error 2: No such file or directory\n"),
              run([&] { return add_attachment("jo", "example.com", source_.c_str(), "a.txt"); }));
    // The missing store must not be created on the way to the failure.
    EXPECT_EQ(Names{}, entries(kDomainDir + "/jo"));
}

// A control character in a name would forge lines of the listing.
TEST_F(Attachments, NamesThatAreNoSinglePathElementOrHoldControlCharactersAreRefused)
{
    // The file that "../keep" would reach from the store, one level up; it must survive both the
    // copy and the removal.
    write_file(kDomainDir + "/jo/keep", "keep\n");
    for (const char *name : {"", ".", "..", "sub/a.txt", "../keep", "/etc/passwd", "a.txt\t999999",
                             "a.txt\nforged.txt\t1", "a\rb", "\x01", "a\x7f"}) {
        // The message shows the name as given, simply appended: "/etc/passwd" is reported as the
        // store path followed by "//etc/passwd".
        const std::string path = kStore + "/" + name;
        EXPECT_EQ(failed(255, "Unable to copy the attachment file " + source_ + " to " + path +
                                  "\n\nSystem error 22: Invalid argument\n"),
                  run([&] { return add_attachment("jo", "example.com", source_.c_str(), name); }))
            << name;
        // The removal message carries the reason in its own text as well as in the "System error"
        // part; the copy message has only the latter.
        EXPECT_EQ(failed(255, "Unable to delete the attachment file " + path +
                                  ": Invalid argument\n\nSystem error 22: Invalid argument\n"),
                  run([&] { return remove_attachment("jo", "example.com", name); }))
            << name;
    }
    // The same rule for the mailname: ".." would lead out of the domain to a store directly under
    // the mail root.
    const std::string up = kDomainDir + "/../@attachments/a.txt";
    EXPECT_EQ(failed(255, "Unable to copy the attachment file " + source_ + " to " + up +
                              "\n\nSystem error 22: Invalid argument\n"),
              run([&] { return add_attachment("..", "example.com", source_.c_str(), "a.txt"); }));
    EXPECT_EQ("keep\n", contents(kDomainDir + "/jo/keep"));
    // No refused name may leave anything behind, neither a file nor a "sub" directory.
    EXPECT_EQ(Names{}, entries(kStore));
    EXPECT_EQ((Names{"@attachments", "keep"}), entries(kDomainDir + "/jo"));
    EXPECT_EQ((Names{"jo"}), entries(kDomainDir));
}

TEST_F(Attachments, LinksPlantedInTheMailboxAreNeverFollowed)
{
    const std::string target = "/etc/halvo-attachment-target";
    write_file(target, "secret\n");
    // A symbolic link in the store to a root-owned file outside the mail root. The target's path
    // has 28 characters, so the listing must give 28 and not the 7 bytes of "secret\n".
    ASSERT_EQ(0, symlink(target.c_str(), (kStore + "/planted").c_str()));

    // Listed as the link itself (its size is the length of its text).
    EXPECT_EQ((Transcript{0, "planted\t" + std::to_string(target.size()) + "\n", ""}),
              run([&] { return list_attachments("jo", "example.com", 0, 0); }));
    // A link in the store is replaced as itself.
    EXPECT_EQ((Transcript{0, "", ""}),
              run([&] { return add_attachment("jo", "example.com", source_.c_str(), "planted"); }));
    EXPECT_EQ("secret\n", contents(target));
    // Reading follows links, so this proves a replacement only together with the check before it:
    // a copy written through the link would have changed the target too.
    EXPECT_EQ("hello\n", contents(kStore + "/planted"));

    // A hard link planted in the store is replaced as a new file, which
    // does not take the linked file's owner; the linked file keeps all.
    const std::string linked = kDomainDir + "/linked-target";
    // Kept in the domain's directory because a hard link cannot cross file systems.
    write_file(linked, "linked\n");
    ASSERT_EQ(0, chown(linked.c_str(), uid_, gid_));
    // An unusual mode, so that a chmod to 0644 reaching the shared inode would be noticed below.
    ASSERT_EQ(0, chmod(linked.c_str(), 0460));
    ASSERT_EQ(0, link(linked.c_str(), (kStore + "/hard").c_str()));
    EXPECT_EQ((Transcript{0, "", ""}),
              run([&] { return add_attachment("jo", "example.com", source_.c_str(), "hard"); }));
    struct stat status;
    ASSERT_EQ(0, lstat((kStore + "/hard").c_str(), &status));
    // The name had belonged to popuser, yet the copy is root's: with more than one link the old
    // owner is not carried over, unlike for an ordinary replaced attachment.
    EXPECT_EQ(0u, status.st_uid);
    // One link means the name now has an inode of its own.
    EXPECT_EQ(1u, status.st_nlink);
    ASSERT_EQ(0, lstat(linked.c_str(), &status));
    EXPECT_EQ("linked\n", contents(linked));
    EXPECT_EQ(uid_, status.st_uid);
    EXPECT_EQ(0460u, status.st_mode & 07777);

    // A store that is a link to another directory is not used.
    const std::string elsewhere = scratch_ + "/elsewhere";
    ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
    write_file(elsewhere + "/kept", "kept\n");
    // The real store has to go first, as symlink fails on an existing name.
    remove_tree(kStore.c_str(), 1);
    ASSERT_EQ(0, symlink(elsewhere.c_str(), kStore.c_str()));
    // A link opened as a directory without following it is "not a directory".
    const std::string not_directory = ": Not a directory\n\nSystem error 20: Not a directory\n";
    EXPECT_EQ(failed(255, "Unable to copy the attachment file " + source_ + " to " + kStore + "/new\n\nSystem error 20: Not a directory\n"),
              run([&] { return add_attachment("jo", "example.com", source_.c_str(), "new"); }));
    EXPECT_EQ(failed(255, "Unable to delete the attachment file " + kStore +
                              "/kept" + not_directory),
              run([&] { return remove_attachment("jo", "example.com", "kept"); }));
    EXPECT_EQ(failed(255, "Unable to open dir " + kStore + not_directory),
              run([&] { return list_attachments("jo", "example.com", 0, 0); }));
    // The directory behind the link has gained no "new" and not lost "kept", so neither call went
    // through.
    EXPECT_EQ((Names{"kept"}), entries(elsewhere));
    EXPECT_EQ("kept\n", contents(elsewhere + "/kept"));

    // So is a mailbox directory that is a link.
    remove_tree((kDomainDir + "/jo").c_str(), 1);
    // Here the link is one level higher and the store behind it is a real directory, so checking
    // only the last path element would not be enough.
    ASSERT_EQ(0, symlink(scratch_.c_str(), (kDomainDir + "/jo").c_str()));
    ASSERT_EQ(0, mkdir((scratch_ + "/@attachments").c_str(), 0755));
    write_file(scratch_ + "/@attachments/kept", "kept\n");
    EXPECT_EQ(failed(255, "Unable to delete the attachment file " + kStore +
                              "/kept" + not_directory),
              run([&] { return remove_attachment("jo", "example.com", "kept"); }));
    EXPECT_EQ((Names{"kept"}), entries(scratch_ + "/@attachments"));
}

TEST_F(Attachments, RemovalDeletesTheFileAndCountsAMissingOneAsDeleted)
{
    write_file(kStore + "/old.txt", "old\n");
    // A directory under an attachment's name, which removal has to refuse even though it is empty.
    ASSERT_EQ(0, mkdir((kStore + "/sub").c_str(), 0700));
    EXPECT_EQ((Transcript{0, "", ""}), run([&] { return remove_attachment("JO", "example.com", "old.txt"); }));
    EXPECT_EQ((Names{"sub"}), entries(kStore));
    // The file is already gone, so repeating a removal is harmless; the next call shows the same
    // for a mailbox that does not exist.
    EXPECT_EQ((Transcript{0, "", ""}), run([&] { return remove_attachment("jo", "example.com", "old.txt"); }));
    EXPECT_EQ((Transcript{0, "", ""}), run([&] { return remove_attachment("nobody", "example.com", "old.txt"); }));
    EXPECT_EQ(failed(255, "Unable to delete the attachment file " + kStore +
                              "/sub: Is a directory\n\nSystem error 21: Is a directory\n"),
              run([&] { return remove_attachment("jo", "example.com", "sub"); }));
    EXPECT_EQ((Names{"sub"}), entries(kStore));
}

TEST_F(Attachments, ListingPrintsFilesInBytesOrBlocksAndSkipsDirectories)
{
    // An empty store is a success with no output, unlike a missing store, which fails at the end
    // of this test.
    EXPECT_EQ((Transcript{0, "", ""}), run([&] { return list_attachments("jo", "example.com", 0, 0); }));

    write_file(kStore + "/one", "1");
    ASSERT_EQ(0, mkdir((kStore + "/sub").c_str(), 0700));
    // Must appear in no listing below: subdirectories are neither printed nor entered.
    write_file(kStore + "/sub/hidden", "hidden\n");
    struct stat status;
    ASSERT_EQ(0, stat((kStore + "/one").c_str(), &status));
    // st_blocks counts units of 512 bytes whatever the file system's block size: 8 units give 4096
    // for this one-byte file.
    const std::string allocated = std::to_string(static_cast<long long>(status.st_blocks) * 512);
    // With zero allocated the block listing would not show that it measures disk use, so the test
    // stops here.
    ASSERT_NE("0", allocated);

    EXPECT_EQ((Transcript{0, "one\t1\n", ""}), run([&] { return list_attachments("Jo", "Example.com", 0, 0); }));
    EXPECT_EQ((Transcript{0, "one\t" + allocated + "\n", ""}),
              run([&] { return list_attachments("jo", "example.com", 1, 0); }));
    // The last argument switches from bare names to full paths.
    EXPECT_EQ((Transcript{0, kStore + "/one\t1\n", ""}),
              run([&] { return list_attachments("jo", "example.com", 0, 1); }));

    // An empty or null mailname ends with status 1 and no "System error" part, unlike the failures
    // that come from a system call.
    EXPECT_EQ(failed(1, "MailName empty for domain 'example.com'\n"),
              run([&] { return list_attachments("", "example.com", 0, 0); }));
    EXPECT_EQ(failed(1, "MailName empty for domain 'example.com'\n"),
              run([&] { return list_attachments(nullptr, "example.com", 0, 0); }));
    const std::string none = kDomainDir + "/nobody/@attachments";
    EXPECT_EQ(failed(255, "Unable to open dir " + none +
                              ": No such file or directory\n\nSystem error 2: No such file or directory\n"),
              run([&] { return list_attachments("nobody", "example.com", 0, 0); }));
}

TEST_F(Attachments, ADomainListingCoversTheStoreOfEveryMailbox)
{
    make_mailbox("al");
    write_file(kStore + "/one", "1");
    write_file(kDomainDir + "/al/@attachments/two", "22");
    // A plain file among the mailbox directories must be passed over without a message or a
    // failing status.
    write_file(kDomainDir + "/stray", "not a mailbox\n");
    // Full paths are requested because bare names would not tell which mailbox a line came from.
    const Transcript listing = run([&] { return list_domain_attachments("Example.COM", 0, 1); });
    EXPECT_EQ(0, listing.status);
    EXPECT_EQ("", listing.err);
    EXPECT_EQ((Names{kDomainDir + "/al/@attachments/two\t2", kStore + "/one\t1"}), sorted_lines(listing.out));

    // When the domain itself is missing, the message names the domain's directory and no store.
    EXPECT_EQ(failed(255, "Unable to open dir /var/qmail/mailnames/nowhere.example: No such file or "
                          "directory\n\nSystem error 2: No such file or directory\n"),
              run([&] { return list_domain_attachments("nowhere.example", 0, 0); }));
}

}  // namespace
