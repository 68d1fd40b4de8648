// DomainKeys key files: what lands under /etc/domainkeys (every entry with
// its type, owner, group and mode, and the key content), and the transcript
// of every report.

#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fs_util_child.h"
#include "mail/files/domain_keys.h"

using halvo_test::ChildRun;
using halvo_test::run_in_child;

namespace {

const std::string kDir = "/etc/domainkeys";
const std::string kKey = std::string("-----BEGIN RSA PRIVATE KEY-----\n\0\x01\xff key\n", 40);
const std::string kNewKey = "-----BEGIN RSA PRIVATE KEY-----\nnew\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string popuserGroup()
{
    const struct passwd* user = getpwnam("popuser");
    return getgrgid(user->pw_gid)->gr_name;
}

// Every entry under /etc/domainkeys: "dir OWNER:GROUP MODE" or "file
// OWNER:GROUP MODE" and the file's content.
using Tree = std::map<std::string, std::string>;

Tree tree()
{
    Tree entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kDir)) {
        struct stat info;
        lstat(entry.path().c_str(), &info);
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
        std::string text = std::string(S_ISDIR(info.st_mode) ? "dir " : S_ISREG(info.st_mode) ? "file " : "other ") +
                           getpwuid(info.st_uid)->pw_name + ":" + getgrgid(info.st_gid)->gr_name + " " + mode;
        if (S_ISREG(info.st_mode))
            text += " " + readFile(entry.path());
        entries[entry.path().string().substr(kDir.size() + 1)] = text;
    }
    return entries;
}

class DomainKeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all(kDir);
        std::filesystem::create_directory(kDir);
        chmod(kDir.c_str(), 0755);
        writeFile(source_, kKey);
        chmod(source_.c_str(), 0600);
    }
    void TearDown() override { unlink(source_.c_str()); }

    // The entries of a key directory holding key.
    Tree keyOf(const std::string& domain, const std::string& key)
    {
        return {{domain, "dir root:root 0755"}, {domain + "/default", "file root:" + group_ + " 0440 " + key}};
    }
    Tree join(Tree a, const Tree& b)
    {
        a.insert(b.begin(), b.end());
        return a;
    }

    const std::string source_ = "/var/tmp/domain-key.pem";
    const std::string group_ = popuserGroup();
};

TEST_F(DomainKeysTest, KeysAreInstalledUnderLowerCaseDirectoriesAndReplacedWhole)
{
    ChildRun run = run_in_child([&] { return install_domain_keys("Example.COM,example.org", source_.c_str()); });
    EXPECT_TRUE(run.exited_with(0));
    EXPECT_EQ("", run.err + run.out);
    EXPECT_EQ(join(keyOf("example.com", kKey), keyOf("example.org", kKey)), tree());

    writeFile(source_, kNewKey);
    run = run_in_child([&] { return install_domain_keys("example.com", source_.c_str()); });
    EXPECT_TRUE(run.exited_with(0));
    EXPECT_EQ(join(keyOf("example.com", kNewKey), keyOf("example.org", kKey)), tree());
}

TEST_F(DomainKeysTest, AliasesGetACopyOfTheDomainKeyOnlyWhenItHasOne)
{
    ASSERT_EQ(0, install_domain_keys("example.com", source_.c_str()));
    EXPECT_EQ(1, domain_key_exists("EXAMPLE.com"));
    EXPECT_EQ(0, domain_key_exists("nokey.com"));
    char* path = domain_key_path("EXAMPLE.com");
    EXPECT_STREQ("/etc/domainkeys/example.com/default", path);
    free(path);

    ChildRun run = run_in_child([] { return copy_domain_key("Example.com", "alias.net,ALIAS2.net"); });
    EXPECT_TRUE(run.exited_with(0));
    EXPECT_EQ("", run.err + run.out);
    const Tree keys = join(keyOf("example.com", kKey), join(keyOf("alias.net", kKey), keyOf("alias2.net", kKey)));
    EXPECT_EQ(keys, tree());

    run = run_in_child([] { return copy_domain_key("nokey.com", "other.net"); });
    EXPECT_TRUE(run.exited_with(0));
    EXPECT_EQ("", run.err + run.out);
    EXPECT_EQ(keys, tree());
}

TEST_F(DomainKeysTest, RemovalTakesTheWholeDirectoryAndADomainWithoutKeyIsFine)
{
    ASSERT_EQ(0, install_domain_keys("example.com,example.org", source_.c_str()));
    writeFile(kDir + "/example.com/selector2", "x");
    const ChildRun run = run_in_child([] { return remove_domain_keys("EXAMPLE.COM,nokey.com"); });
    EXPECT_TRUE(run.exited_with(0));
    EXPECT_EQ("", run.err + run.out);
    EXPECT_EQ(keyOf("example.org", kKey), tree());
}

TEST_F(DomainKeysTest, EmptyListsDoNothing)
{
    EXPECT_EQ(0, install_domain_keys("", source_.c_str()));
    EXPECT_EQ(0, remove_domain_keys(""));
    EXPECT_EQ(0, copy_domain_key("nokey.com", ""));
    EXPECT_EQ(Tree(), tree());
}

struct RefusedCase {
    const char* domains;
    std::string report;
};

// Names that are no directory of their own are refused, the good names of
// the same list are still done, and nothing outside a key directory of its
// own is touched: removing ".." must not remove /etc.
TEST_F(DomainKeysTest, NamesOutsideAKeyDirectoryOfTheirOwnAreRefused)
{
    const std::string longName(4090, 'a');
    const RefusedCase cases[] = {
        {"..", "Invalid domain name '..' for /etc/domainkeys\n"},
        {".,good.com", "Invalid domain name '.' for /etc/domainkeys\n"},
        {"good.com,", "Invalid domain name '' for /etc/domainkeys\n"},
        {"../etc,good.com", "Invalid domain name '../etc' for /etc/domainkeys\n"},
        {"good.com/sub", "Invalid domain name 'good.com/sub' for /etc/domainkeys\n"},
        {longName.c_str(), "Domain name '" + longName + "' is too long to be stored in /etc/domainkeys\n"},
    };
    writeFile(kDir + "/default", "not a key");
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.domains);
        const bool withGood = strstr(c.domains, "good.com,") != nullptr || strstr(c.domains, ",good.com") != nullptr;
        const Tree expected = join({{"default", "file root:root 0644 not a key"}},
                                   withGood ? keyOf("good.com", kKey) : Tree());
        ChildRun run = run_in_child([&] { return install_domain_keys(c.domains, source_.c_str()) == -1 ? 0 : 1; });
        EXPECT_TRUE(run.exited_with(0));
        EXPECT_EQ(c.report + c.report, run.err + run.out);
        EXPECT_EQ(expected, tree());

        run = run_in_child([&] { return remove_domain_keys(c.domains) == -1 ? 0 : 1; });
        EXPECT_TRUE(run.exited_with(0));
        EXPECT_EQ(c.report + c.report, run.err + run.out);
        EXPECT_EQ(join({{"default", "file root:root 0644 not a key"}}, Tree()), tree());
        EXPECT_TRUE(std::filesystem::is_directory("/etc/init.d"));
    }
    const ChildRun run = run_in_child([] { return domain_key_path("..") == nullptr ? 0 : 1; });
    EXPECT_TRUE(run.exited_with(0));
    EXPECT_EQ("Invalid domain name '..' for /etc/domainkeys\nInvalid domain name '..' for /etc/domainkeys\n",
              run.err + run.out);
}

TEST_F(DomainKeysTest, MissingKeyFileIsReported)
{
    const ChildRun run = run_in_child([] { return install_domain_keys("example.com", "/var/tmp/no-key") == -1 ? 0 : 1; });
    EXPECT_TRUE(run.exited_with(0));
    const std::string report = "No source file '/var/tmp/no-key': No such file or directory"
                               "\nSystem error 2: No such file or directory\n";
    EXPECT_EQ(report + report, run.err + run.out);
    EXPECT_EQ(Tree(), tree());
}

// Only a regular file is a key: a FIFO would hold the copy for good, a device
// would be read without end, a directory is none. Nothing is installed.
TEST_F(DomainKeysTest, KeyThatIsNoRegularFileIsRefused)
{
    ASSERT_EQ(0, mkfifo("/var/tmp/key-fifo", 0600));
    ASSERT_EQ(0, mkdir("/var/tmp/key-dir", 0700));
    for (const char* source : {"/var/tmp/key-fifo", "/var/tmp/key-dir", "/dev/zero"}) {
        const ChildRun run = run_in_child([source] { return install_domain_keys("example.com,example.net", source) == -1 ? 0 : 1; });
        EXPECT_TRUE(run.exited_with(0)) << source;
        const std::string report = std::string("No source file '") + source + "': not a regular file\n";
        EXPECT_EQ(report + report, run.err + run.out) << source;
        EXPECT_EQ(Tree(), tree()) << source;
    }
    unlink("/var/tmp/key-fifo");
    rmdir("/var/tmp/key-dir");
}

}  // namespace
