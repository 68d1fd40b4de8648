// The mail storage on a private tmpfs over the sandbox's mail root: the
// exact trees with owners and modes, the removal modes, renames, refused
// names and links, the quota wrappers, and the class-based .qmail forms.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/filesystem/exception.hpp>
#include <gtest/gtest.h>

#include "foundation/errors/FSError.h"
#include "foundation/errors/SystemError.h"
#include "foundation/syslib/fs_util.h"
#include "mail/MailStorage.h"
#include "mail/QmailFile.h"
#include "tests/support/maildir_fixture.h"

namespace {

using namespace halvo::mail;
using maildir_test::kMailRoot;
using maildir_test::owner_and_mode;
using maildir_test::read_file;
using maildir_test::write_file;

// Every entry below directory, one line each in name order: the relative
// path, owner, group and mode, and a link's target.
void walk(const std::string& directory, const std::string& prefix, std::vector<std::string>& lines)
{
    // A directory that cannot be opened adds no lines, so a missing directory and an empty one
    // look the same to the caller.
    DIR* stream = opendir(directory.c_str());
    if (stream == nullptr)
        return;
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(stream))
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    closedir(stream);
    // readdir gives no fixed order. Sorting by byte puts "@attachments" before "Maildir" and
    // ".Spam" before "cur", the order in which the expected texts are written.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        std::string line = prefix + name + " " + owner_and_mode(path);
        struct stat status;
        // lstat describes the link itself. A link to a directory is therefore not S_ISDIR below,
        // and the walk never leaves the tree through it.
        lstat(path.c_str(), &status);
        if (S_ISLNK(status.st_mode)) {
            // readlink does not terminate what it writes; the zeroed buffer and the byte held back
            // from it do.
            char target[4096] = {};
            readlink(path.c_str(), target, sizeof target - 1);
            line += " -> " + std::string(target);
        } else if (S_ISREG(status.st_mode)) {
            line += " file";
        }
        lines.push_back(line);
        if (S_ISDIR(status.st_mode))
            walk(path, prefix + name + "/", lines);
    }
}

// Joins the lines of walk() into one text, so that a single comparison covers names, owners, modes
// and link targets, and also shows entries that should not be there.
std::string tree(const std::string& directory = kMailRoot)
{
    std::vector<std::string> lines;
    walk(directory, "", lines);
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The inode number as moveAside writes it into a name. A failed stat gives "missing", which then
// shows up in the failing comparison.
std::string inode(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 ? std::to_string(status.st_ino) : "missing";
}

// The text of the exception a call raises, prefixed by its family.
std::string failure(const std::function<void()>& call)
{
    // The first handler that matches decides the prefix, so a test checks the kind of exception
    // along with its text. An exception of none of these kinds goes on to the test framework and
    // fails the test.
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const FSError& e) {
        return std::string("FSError: ") + e.what();
    } catch (const boost::filesystem::filesystem_error& e) {
        return std::string("filesystem_error: ") + e.what();
    } catch (const halvo::SystemError& e) {
        return std::string("SystemError: ") + e.what();
    }
    return "no exception";
}

// The tree of one mailbox, as createMailbox leaves it below its domain.
std::string mailboxTree(const std::string& name)
{
    // The name may carry a path in front, as in "example.com/info". The entries stand in the order
    // walk() lists them, each directory before what it holds, so the text can be compared or
    // joined without sorting.
    std::string text = name + " popuser:popuser 0700\n";
    for (const char* entry : {"@attachments", "Maildir", "Maildir/.Spam", "Maildir/.Spam/cur",
                              "Maildir/.Spam/new", "Maildir/.Spam/tmp", "Maildir/cur", "Maildir/new",
                              "Maildir/tmp"})
        text += name + "/" + entry + " popuser:popuser 0700\n";
    return text;
}

// Adds the mail user to the mail root of the base fixture; the database is not set up here, which
// the quota failures below depend on.
class MailStorageTest : public maildir_test::MaildirTest {
protected:
    void SetUp() override
    {
        MaildirTest::SetUp();
        owner = getMailUser();
    }

    MailUser owner{};
};

TEST_F(MailStorageTest, MailUserIsPopuser)
{
    // The user is reached by two routes, filled into a struct and returned by mailOwner(), and
    // both have to agree with the fixture's own lookup.
    MailUser looked{};
    lookupMailUser(looked);
    EXPECT_EQ(maildir_test::popuser_uid(), looked.uid);
    EXPECT_EQ(maildir_test::popuser_gid(), looked.gid);
    EXPECT_EQ(looked.uid, mailOwner().uid);
    EXPECT_EQ(looked.gid, mailOwner().gid);
}

TEST_F(MailStorageTest, PathsLowerCaseTheDomainAndTheMailname)
{
    EXPECT_EQ("example.com", domainDirName("Example.COM"));
    EXPECT_EQ("/var/qmail/mailnames/example.com", domainMailDir("Example.COM").string());
    // Only the case changes: the xn-- form is not decoded, and the dot in the mailname stays.
    EXPECT_EQ("/var/qmail/mailnames/xn--bcher-kva.example/info.desk",
              mailnameDir("XN--Bcher-KVA.example", "Info.Desk").string());
    EXPECT_EQ("example.com/info", relativeMailnameDir("EXAMPLE.com", "INFO").string());
    EXPECT_EQ("example.com/info", relativeMailnameDirText("EXAMPLE.com", "INFO"));
}

TEST_F(MailStorageTest, NamesOutsideOneDirectoryAreRefusedBeforeAnythingIsTouched)
{
    // The mailbox gives a wrongly accepted name something to change, and lets the rename cases
    // fail on their bad name and not on a missing source.
    createMailbox(owner, "example.com", "info");
    const std::string before = tree();
    // Each name is paired with its spelling in the message. The last one needs an explicit length,
    // as a plain literal would end at the zero byte; the message shows that byte as the two
    // characters \0.
    const std::pair<std::string, std::string> names[] = {
        {"", ""}, {".", "."}, {"..", ".."}, {"a/b", "a/b"}, {"../x", "../x"},
        {std::string("a\0b", 3), "a\\0b"},
    };
    for (const auto& name : names) {
        const std::string& bad = name.first;
        const std::string domainText = "invalid_argument: invalid mail domain name '" + name.second + "'";
        const std::string mailnameText = "invalid_argument: invalid mailname '" + name.second + "'";
        // The list is rebuilt for each name because the calls hold references to it. Every call
        // pairs the bad name with a good one where it takes two, except the case that checks which
        // of them is reported.
        const std::vector<std::pair<std::string, std::function<void()>>> calls = {
            {domainText, [&] { domainMailDir(bad); }},
            {domainText, [&] { createDomainDir(owner, bad); }},
            {domainText, [&] { createMailbox(owner, bad, "info"); }},
            {domainText, [&] { moveDomainAside(owner, bad); }},
            {domainText, [&] { removeDomainDir(owner, bad); }},
            {domainText, [&] { renameDomainDir(owner, bad, "example.org"); }},
            {domainText, [&] { renameDomainDir(owner, "example.com", bad); }},
            {domainText, [&] { storeDomainQuota(owner, bad, 100); }},
            {mailnameText, [&] { mailnameDir("example.com", bad); }},
            {mailnameText, [&] { relativeMailnameDir("example.com", bad); }},
            {domainText, [&] { relativeMailnameDirText(bad, "info"); }},
            // Of two refused names, the mailname's is reported.
            {mailnameText, [&] { relativeMailnameDirText(bad, bad); }},
            {mailnameText, [&] { createMailbox(owner, "example.com", bad); }},
            {mailnameText, [&] { moveMailnameAside(owner, "example.com", bad); }},
            {mailnameText, [&] { removeMailnameDir(owner, "example.com", bad); }},
            {mailnameText, [&] { renameMailnameDir(owner, "example.com", "info", bad); }},
            {mailnameText, [&] { storeMailboxQuota(owner, "example.com", bad, 100); }},
        };
        for (const auto& call : calls)
            EXPECT_EQ(call.first, failure(call.second)) << "name '" << bad << "'";
    }
    // One comparison after all the names is enough, since anything made, moved or removed by one
    // of the calls would still show here.
    EXPECT_EQ(before, tree());
}

TEST_F(MailStorageTest, CreateMakesTheLowerCaseTreeAndARepeatOnlyResetsOwnersAndModes)
{
    // Set to a known value, so that the mode of the mail file below is predictable and the last
    // line can tell whether the calls changed the umask.
    const mode_t callerUmask = umask(022);
    createDomainDir(owner, "Example.COM");
    EXPECT_EQ("example.com popuser:popuser 0750\n", tree());
    createMailbox(owner, "EXAMPLE.com", "Info");
    EXPECT_EQ("example.com popuser:popuser 0750\n" + mailboxTree("example.com/info"), tree());

    const std::string mailbox = std::string(kMailRoot) + "/example.com/info";
    write_file(mailbox + "/Maildir/new/1.M1.host", "mail");
    // One wrong mode and one wrong owner, on different directories, for the repeated creation to
    // put right.
    ASSERT_EQ(0, chmod((mailbox + "/Maildir/new").c_str(), 0777));
    ASSERT_EQ(0, chown((mailbox + "/Maildir/.Spam").c_str(), 0, 0));
    createDomainDir(owner, "example.com");
    createMailbox(owner, "example.COM", "INFO");
    // The repeat resets directories only: the mail file keeps root as its owner and its 0644, and
    // it is still there.
    std::string expected = "example.com popuser:popuser 0750\n" + mailboxTree("example.com/info");
    const std::string newDir = "example.com/info/Maildir/new popuser:popuser 0700\n";
    // The file's line goes directly after its directory's, where walk() lists it, ahead of
    // "Maildir/tmp".
    expected.insert(expected.find(newDir) + newDir.size(),
                    "example.com/info/Maildir/new/1.M1.host root:0 0644 file\n");
    EXPECT_EQ(expected, tree());
    // umask returns the value it replaces, so this line both checks that 022 survived the calls
    // and gives the caller's mask back.
    EXPECT_EQ(022u, umask(callerUmask));
}

// Made root's and private, the domain's directory would shut popuser out
// of the Maildir below it.
TEST_F(MailStorageTest, MailboxInAMissingDomainGetsTheDomainDirectoryAsTheDomainMakesIt)
{
    // createDomainDir is not called first; the 0750 below comes from createMailbox alone.
    createMailbox(owner, "example.org", "anna");
    EXPECT_EQ("example.org popuser:popuser 0750\n" + mailboxTree("example.org/anna"), tree());
}

TEST_F(MailStorageTest, EntryOfTheTreeThatIsAFileStopsTheCreationThere)
{
    const std::string mailbox = std::string(kMailRoot) + "/example.com/info";
    // Made by hand as root with 0755, so the final tree tells which directories the creation
    // reached before it stopped.
    ASSERT_EQ(0, mkdir((std::string(kMailRoot) + "/example.com").c_str(), 0755));
    ASSERT_EQ(0, mkdir(mailbox.c_str(), 0755));
    ASSERT_EQ(0, mkdir((mailbox + "/Maildir").c_str(), 0755));
    write_file(mailbox + "/Maildir/new", "");
    EXPECT_EQ("filesystem_error: boost::filesystem::create_directory: File exists: \"" + mailbox +
                  "/Maildir/new\"",
              failure([&] { createMailbox(owner, "example.com", "info"); }));
    // The result shows the order of the steps: the mailname's directory and Maildir were given
    // their owner, tmp was made, and new stopped the rest, so cur, .Spam and @attachments are
    // absent. The domain's directory was there already and keeps its owner and mode.
    EXPECT_EQ("example.com root:0 0755\n"
              "example.com/info popuser:popuser 0700\n"
              "example.com/info/Maildir popuser:popuser 0700\n"
              "example.com/info/Maildir/new root:0 0644 file\n"
              "example.com/info/Maildir/tmp popuser:popuser 0700\n",
              tree());
}

// popuser can write the mail root and everything below: a link put in place
// of a directory must not hand its target to popuser.
TEST_F(MailStorageTest, LinkInPlaceOfADirectoryIsRefusedAndItsTargetKeepsOwnerAndMode)
{
    // Outside the mail root and owned by root, so any change of owner or mode made through the
    // link is visible.
    const std::string victim = "/tmp/storage-victim";
    ASSERT_EQ(0, mkdir(victim.c_str(), 0755));
    const std::string domain = std::string(kMailRoot) + "/example.com";
    ASSERT_EQ(0, symlink(victim.c_str(), domain.c_str()));
    const std::string loop = "Too many levels of symbolic links";
    EXPECT_EQ("FSError: chown: " + loop + ": \"" + domain + "\"",
              failure([&] { createDomainDir(owner, "example.com"); }));
    // createMailbox names the domain's path and not the mailbox's: it stops at the link, before
    // going below it.
    EXPECT_EQ("FSError: chown: " + loop + ": \"" + domain + "\"",
              failure([&] { createMailbox(owner, "example.com", "info"); }));
    // Nothing was made inside the target through the link.
    EXPECT_EQ("", tree(victim));
    ASSERT_EQ(0, unlink(domain.c_str()));

    createMailbox(owner, "example.com", "info");
    const std::string maildir = domain + "/info/Maildir";
    // The real Maildir steps aside within the mailbox, so that the link can take exactly its name
    // one level further down than before.
    ASSERT_EQ(0, rename(maildir.c_str(), (domain + "/info/old").c_str()));
    ASSERT_EQ(0, symlink(victim.c_str(), maildir.c_str()));
    EXPECT_EQ("FSError: chown: " + loop + ": \"" + maildir + "\"",
              failure([&] { createMailbox(owner, "example.com", "info"); }));
    EXPECT_EQ("", tree(victim));
    // The tree lists only what is below a directory, so the target's own owner and mode need a
    // check of their own.
    EXPECT_EQ("root:0 0755", owner_and_mode(victim));
    rmdir(victim.c_str());
}

TEST_F(MailStorageTest, MoveAsideRenamesToTheInodeNameOrFindsNothingToMove)
{
    const std::string file = std::string(kMailRoot) + "/file";
    // A plain file, so that a path below it fails with ENOTDIR where the missing path fails with
    // ENOENT. Both count as nothing to move.
    write_file(file, "");
    const std::string directory = std::string(kMailRoot) + "/example.com";
    ASSERT_EQ(0, mkdir(directory.c_str(), 0750));
    // The name is worked out while the directory is still in place. A rename keeps the inode,
    // which is why the last check can read the same number from the moved directory.
    const std::string aside = directory + ".HalvoSaved." + inode(directory);
    struct Case {
        std::string path;
        std::string aside;
    } cases[] = {
        {std::string(kMailRoot) + "/missing", ""},
        {file + "/below", ""},  // ENOTDIR
        {directory, aside},
    };
    for (const Case& c : cases) {
        // The starting value shows that the result is always written: when there is nothing to
        // move it becomes empty, and the call still returns true.
        boost::filesystem::path result = "unchanged";
        EXPECT_TRUE(moveAside(c.path, result)) << c.path;
        EXPECT_EQ(c.aside, result.string()) << c.path;
    }
    EXPECT_EQ("example.com.HalvoSaved." + inode(aside) + " root:0 0750\nfile root:0 0644 file\n",
              tree());
}

// Mode 0 keeps the directory (nothing is called), 1 removes it, 2 moves it
// aside under its inode name.
TEST_F(MailStorageTest, RemovalModesRemoveOrMoveAsideAndNeverFollowALinkInside)
{
    const std::string victim = "/tmp/storage-victim-file";
    write_file(victim, "keep\n");
    // Three domains of the same shape: the first is removed, the second has one mailname moved
    // aside, the third is moved aside whole. Each has a link to the victim file inside anna's
    // Maildir.
    for (const char* domain : {"one.example", "two.example", "three.example"}) {
        createDomainDir(owner, domain);
        createMailbox(owner, domain, "anna");
        createMailbox(owner, domain, "bob");
        const std::string link = std::string(kMailRoot) + "/" + domain + "/anna/Maildir/cur/link";
        ASSERT_EQ(0, symlink(victim.c_str(), link.c_str()));
    }
    const std::string root = kMailRoot;
    // Read before the moves, since afterwards these paths no longer exist.
    const std::string bobTwo = inode(root + "/two.example/bob");
    const std::string three = inode(root + "/three.example");

    // The names are given in mixed case, while the directories on disk are in lower case. Removing
    // anna first leaves bob for the removal of the whole domain to clear.
    removeMailnameDir(owner, "one.example", "ANNA");
    moveMailnameAside(owner, "Two.Example", "Bob");
    removeDomainDir(owner, "One.Example");
    moveDomainAside(owner, "THREE.example");
    // Missing directories are no error.
    removeMailnameDir(owner, "one.example", "anna");
    removeDomainDir(owner, "one.example");
    moveDomainAside(owner, "one.example");
    moveMailnameAside(owner, "two.example", "carl");

    // one.example has no line left. The moved directories keep their owner, mode and contents
    // under the longer name, which still sorts in the place used here.
    std::string expected =
        "three.example.HalvoSaved." + three + " popuser:popuser 0750\n" +
        mailboxTree("three.example.HalvoSaved." + three + "/anna") +
        mailboxTree("three.example.HalvoSaved." + three + "/bob") +
        "two.example popuser:popuser 0750\n" + mailboxTree("two.example/anna") +
        mailboxTree("two.example/bob.HalvoSaved." + bobTwo);
    // In both domains that survive, the link is still a link: moving a tree neither resolves nor
    // drops it.
    for (const std::string& prefix : {"three.example.HalvoSaved." + three, std::string("two.example")}) {
        const std::string cur = prefix + "/anna/Maildir/cur popuser:popuser 0700\n";
        expected.insert(expected.find(cur) + cur.size(),
                        prefix + "/anna/Maildir/cur/link root:0 0777 -> " + victim + "\n");
    }
    EXPECT_EQ(expected, tree());
    // The removal of one.example deleted a link to this file; the file itself must still have its
    // content.
    EXPECT_EQ("keep\n", read_file(victim));
    unlink(victim.c_str());
}

TEST_F(MailStorageTest, MoveAsideThatCannotExamineTheDirectoryReportsRename)
{
    // 300 characters are above the limit of 255 for one name, so the directory can't even be
    // looked up. This is not the same as a missing one, and has to come out as an error.
    const std::string longName(300, 'a');
    const std::string path = std::string(kMailRoot) + "/" + longName;
    EXPECT_EQ("FSError: rename: File name too long: \"" + path + "\"",
              failure([&] { moveDomainAside(owner, longName); }));
    EXPECT_EQ("FSError: rename: File name too long: \"" + path + "/info\"",
              failure([&] { moveMailnameAside(owner, longName, "info"); }));
}

TEST_F(MailStorageTest, RenamesMoveTheLowerCaseDirectories)
{
    createDomainDir(owner, "example.com");
    createMailbox(owner, "example.com", "info");
    // Old and new names are both lowered, so the second call finds the directory the first one
    // made although it spells it differently.
    renameDomainDir(owner, "Example.COM", "New.Example");
    renameMailnameDir(owner, "NEW.example", "Info", "Desk");
    EXPECT_EQ("new.example popuser:popuser 0750\n" + mailboxTree("new.example/desk"), tree());

    // example.com has just been renamed away. A rename of a missing directory is an error, where a
    // removal or a move aside accepts it.
    const std::string root = kMailRoot;
    EXPECT_EQ("filesystem_error: boost::filesystem::rename: No such file or directory: \"" + root +
                  "/example.com\", \"" + root + "/other.example\"",
              failure([&] { renameDomainDir(owner, "example.com", "other.example"); }));
    // rename can replace an empty directory, so the target has to hold something for the refusal
    // to appear. Neither mailbox is merged into the other.
    createMailbox(owner, "new.example", "info");
    write_file(root + "/new.example/info/Maildir/new/1.M1.host", "mail");
    EXPECT_EQ("filesystem_error: boost::filesystem::rename: Directory not empty: \"" + root +
                  "/new.example/desk\", \"" + root + "/new.example/info\"",
              failure([&] { renameMailnameDir(owner, "new.example", "desk", "info"); }));
}

TEST_F(MailStorageTest, MailboxQuotaIsWrittenLessTheAttachmentsToMaildirsize)
{
    createMailbox(owner, "example.com", "info");
    const std::string mailbox = std::string(kMailRoot) + "/example.com/info";
    const long long attachments = disk_usage((mailbox + "/@attachments").c_str(), 0);
    // If the directory took no space, the check below could not tell whether its usage was
    // subtracted.
    ASSERT_GT(attachments, 0);
    storeMailboxQuota(owner, "Example.COM", "Info", 100000);
    char expected[64];
    // With 60 bytes of attachments the first line would be "99940S,0C". The second has two
    // counters, each a 0 padded to 12 characters.
    snprintf(expected, sizeof expected, "%lldS,0C\n%12d%12d\n", 100000 - attachments, 0, 0);
    EXPECT_EQ(expected, read_file(mailbox + "/Maildir/maildirsize"));
    EXPECT_EQ("popuser:popuser 0644", owner_and_mode(mailbox + "/Maildir/maildirsize"));
}

// Without the panel database every routine that needs it fails, and each
// failure carries its own text and path; no system call failed, so the
// system's text is that of errno 0.
TEST_F(MailStorageTest, QuotaFailuresCarryTheirMessageAndPath)
{
    // No directory is made in this test. The domain calls report the domain's path, the mailbox
    // calls the mailbox's.
    const std::string domain = std::string(kMailRoot) + "/example.com";
    const std::string mailbox = domain + "/info";
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"unable to store domain quota: Success: \"" + domain + "\"",
         [&] { storeDomainQuota(owner, "example.com", 1000); }},
        {"unable to remove domain quota: Success: \"" + domain + "\"",
         [&] { removeDomainQuota(owner, "example.com"); }},
        {"unable to store default mbox quota: Success: \"" + domain + "\"",
         [&] { storeDefaultMailboxQuota(owner, "example.com", 1000); }},
        {"unable to remove default mbox quota: Success: \"" + domain + "\"",
         [&] { removeDefaultMailboxQuota(owner, "example.com"); }},
        {"unable to remove quota: Success: \"" + mailbox + "\"",
         [&] { removeMailboxQuota(owner, "example.com", "info"); }},
        {"unable to remove quota: Success: \"" + mailbox + "\"",
         [&] { storeMailboxQuota(owner, "example.com", "info", -1); }},
        {"unable to store mbox quota: Success: \"" + mailbox + "\"",
         [&] { storeMailboxQuota(owner, "example.com", "info", 1000); }},  // no mailbox
    };
    // A quota of -1 is handled as a removal, which its message shows: "remove quota" and not
    // "store mbox quota".
    for (const auto& c : cases)
        EXPECT_EQ("FSError: " + c.first, failure(c.second));
}

TEST_F(MailStorageTest, QmailWrappersEditTheFileOrRaiseUnableToModify)
{
    createMailbox(owner, "example.com", "info");
    const std::string qmail = std::string(kMailRoot) + "/example.com/info/.qmail";
    // The reset makes the file, which does not exist yet, with the line "| true" that the later
    // edits leave in place.
    qmailReset(qmail);
    qmailAddMailbox(qmail);
    // The literal is split because a hex escape takes in every hex digit after it, and the "c" of
    // "cher" is one. The domain is written to the file in its xn-- form.
    qmailAddRedirect(qmail, "anna@B\xc3\xbc" "cher.example");
    EXPECT_EQ("| true\n| /usr/bin/deliverquota ./Maildir\n&anna@xn--bcher-kva.example\n",
              read_file(qmail));
    // The address is given as it was added, not as it stands in the file, so the removal has to
    // convert it in the same way to find the line.
    qmailRemoveRedirect(qmail, "anna@B\xc3\xbc" "cher.example");
    qmailRemoveMailbox(qmail);
    EXPECT_EQ("| true\n", read_file(qmail));
    EXPECT_EQ("popuser:popuser 0600", owner_and_mode(qmail));

    const std::string unable = "SystemError: unable to modify " + qmail;
    // A line break would start a second line in the file, here a command to run on delivery. The
    // length of 15 is the 13 characters of the address, the zero byte and the x, which a plain
    // literal would lose.
    const std::pair<std::string, std::function<void()>> failures[] = {
        {unable + ": Invalid argument", [&] { qmailAddRedirect(qmail, "a@example.org\n| id"); }},
        {unable + ": Invalid argument",
         [&] { qmailAddRedirect(qmail, std::string("a@example.org\0x", 15)); }},
        {unable + ": Invalid argument",
         [&] { qmailRemoveRedirect(qmail, std::string("a@example.org\0x", 15)); }},
        {unable + ": Invalid argument", [&] { qmailReset(qmail + std::string("\0x", 2)); }},
    };
    for (const auto& f : failures)
        EXPECT_EQ(f.first, failure(f.second));
    // The refused calls left the file exactly as it was.
    EXPECT_EQ("| true\n", read_file(qmail));

    // Unlike the reset, the removals do not make a missing file; they report it.
    ASSERT_EQ(0, unlink(qmail.c_str()));
    EXPECT_EQ(unable + ": No such file or directory", failure([&] { qmailRemoveMailbox(qmail); }));
    EXPECT_EQ(unable + ": No such file or directory",
              failure([&] { qmailRemoveRedirect(qmail, "a@example.org"); }));
}

// A bounded race: while the mailname's or the domain's tree is removed,
// a popuser process keeps swapping a directory inside it for a link to a
// root-owned canary directory outside the mail root. The link may be
// removed, never followed: the canary and everything in it stay as they
// were over every round.
TEST_F(MailStorageTest, RemovalsNeverFollowALinkSwappedInDuringTheRemoval)
{
    const std::string canary = "/var/tmp/storage-canary";
    ASSERT_EQ(0, mkdir(canary.c_str(), 0700));
    ASSERT_EQ(0, mkdir((canary + "/sub").c_str(), 0700));
    for (const char* name : {"/a", "/b", "/sub/c"})
        write_file(canary + name, "keep\n");
    // The snapshot every round is compared with. The check after it makes sure the canary is
    // complete before the first removal.
    const std::string canaryTree = tree(canary);
    ASSERT_EQ("a root:0 0644 file\nb root:0 0644 file\nsub root:0 0700\nsub/c root:0 0644 file\n", canaryTree);

    // At least kMinRounds rounds however slow the machine is (a checked
    // build under load), then more while the time allows.
    constexpr int kMinRounds = 20;
    // The upper limit on a fast machine; the deadline covers all rounds together, not each one.
    constexpr int kRounds = 200;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    int swapsSeen = 0;
    for (int round = 0;
         round < kRounds && (round < kMinRounds || std::chrono::steady_clock::now() < deadline); ++round) {
        const std::string domain = "race" + std::to_string(round) + ".example";
        createDomainDir(owner, domain);
        createMailbox(owner, domain, "info");
        const std::string mailbox = std::string(kMailRoot) + "/" + domain + "/info";
        // More files make the walk of the removal longer, and with it the time in which a swap can
        // fall.
        for (int i = 0; i < 20; ++i)
            write_file(mailbox + "/Maildir/cur/m" + std::to_string(i), "x");
        // RENAME_EXCHANGE needs both names to exist, so the link has to be in place before the
        // swapper starts.
        ASSERT_EQ(0, symlink(canary.c_str(), (mailbox + "/swap").c_str()));

        // The swapper works on a descriptor of the mailname's directory, so
        // it goes on while the domain is moved aside.
        const int directory = open(mailbox.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(directory, 0);
        // Carries a single byte from the swapper, the sign that at least one exchange succeeded.
        int counter[2];
        ASSERT_EQ(0, pipe(counter));
        // The child gives up its group before its user, because after setuid it would no longer be
        // allowed to change the group.
        const pid_t swapper = fork();
        if (swapper == 0) {
            close(counter[0]);
            // The swapper is popuser, who owns the tree.
            if (setgid(owner.gid) != 0 || setuid(owner.uid) != 0)
                _exit(2);
            int swaps = 0;
            // The count is bounded, so the swapper ends by itself even if nobody kills it.
            for (int i = 0; i < 1000000; ++i) {
                // Once the removal has taken one of the two names away, the exchange fails; the
                // swapper just keeps trying.
                if (renameat2(directory, "Maildir", directory, "swap", RENAME_EXCHANGE) != 0)
                    continue;
                // Only the first exchange writes, so the pipe cannot fill up and block the
                // swapper.
                if (++swaps == 1 && write(counter[1], "s", 1) != 1)
                    _exit(1);
            }
            _exit(0);
        }
        // With the write end open here, the read below would wait forever for a swapper that ended
        // without writing. Closed, it gets end of file and returns 0.
        close(counter[1]);
        close(directory);
        // Run in a child, so that a crash in the removal comes back as a status to check instead
        // of ending the whole test.
        const auto run = halvo_test::run_in_child([&] {
            try {
                // Even rounds remove the mailname's directory and then the domain's; odd rounds
                // reach the mailbox only through the domain's. When the first removal throws, the
                // second is not tried in that round.
                if (round % 2 == 0)
                    removeMailnameDir(owner, domain, "info");
                removeDomainDir(owner, domain);
            } catch (const std::exception&) {
                return 1;  // an entry vanished under the walk: fine, as long as nothing outside changed
            }
            return 0;
        });
        // Killed and waited for before anything is checked: the canary is examined with no swap
        // under way, and the pipe has no writer left.
        kill(swapper, SIGKILL);
        waitpid(swapper, nullptr, 0);
        char byte;
        // Adds 1 for a byte read and 0 for end of file.
        swapsSeen += read(counter[0], &byte, 1) == 1;
        close(counter[0]);
        ASSERT_TRUE(run.exited_with(0) || run.exited_with(1)) << "status " << run.status << ": " << run.err;
        // The tree covers names, owners and modes below the canary. Its own owner and mode, and
        // the content of a file, need the two checks after it.
        ASSERT_EQ(canaryTree, tree(canary)) << "round " << round;
        ASSERT_EQ("root:0 0700", maildir_test::owner_and_mode(canary)) << "round " << round;
        ASSERT_EQ("keep\n", read_file(canary + "/sub/c")) << "round " << round;
        // A removal that failed may have left part of the domain behind; it is cleared before the
        // next round.
        remove_tree((std::string(kMailRoot) + "/" + domain).c_str(), 1);
    }
    // If no exchange ever succeeded, the rounds would have passed without testing anything.
    EXPECT_GT(swapsSeen, 0) << "the swapper ran";
    remove_tree(canary.c_str(), 1);
}

// popuser can put a link in place of a domain's directory: the operations
// on a mailname below it refuse it, and the link's target keeps its tree.
TEST_F(MailStorageTest, LinkInPlaceOfTheDomainDirectoryIsRefusedByTheMailnameOperations)
{
    const std::string target = "/var/tmp/storage-domain-target";
    ASSERT_EQ(0, mkdir(target.c_str(), 0700));
    // The target holds an info of its own, so an operation that followed the link would find a
    // directory to work on and succeed.
    ASSERT_EQ(0, mkdir((target + "/info").c_str(), 0700));
    write_file(target + "/info/kept", "keep\n");
    const std::string root = kMailRoot;
    ASSERT_EQ(0, symlink(target.c_str(), (root + "/example.com").c_str()));
    const std::string info = root + "/example.com/info";
    // The error names the mailname's path, although what is not a directory is the link one level
    // above it.
    const std::string notDirectory = ": Not a directory: \"" + info + "\"";
    const std::pair<std::string, std::function<void()>> cases[] = {
        {"FSError: remove" + notDirectory, [&] { removeMailnameDir(owner, "example.com", "info"); }},
        {"FSError: rename" + notDirectory, [&] { moveMailnameAside(owner, "example.com", "info"); }},
        {"filesystem_error: boost::filesystem::rename: Not a directory: \"" + info + "\", \"" + root +
             "/example.com/desk\"",
         [&] { renameMailnameDir(owner, "example.com", "info", "desk"); }},
        {"SystemError: unable to modify " + info + "/.qmail: Not a directory",
         [&] { qmailAddMailbox(info + "/.qmail"); }},
        {"SystemError: unable to modify " + info + "/.qmail: Not a directory",
         [&] { qmailReset(info + "/.qmail"); }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.first, failure(c.second));
    // No desk, no .qmail and no moved directory in the target, and the file in info is still
    // there.
    EXPECT_EQ("info root:0 0700\ninfo/kept root:0 0644 file\n", tree(target));
    remove_tree(target.c_str(), 1);
}

}  // namespace
