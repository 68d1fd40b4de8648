#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ios>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/errors/PostfixErrors.h"
#include "postfix/AutocleanOFStream.h"
#include "postfix/PostfixOutput.h"
#include "postfix/Postmap.h"
#include "postfix/TableText.h"

using namespace halvo::mail::postfix;

namespace {

struct OutputCase {
    const char* output;
    bool lenient;
    bool strict;
};

TEST(PostfixOutputTest, TheWordAfterTheFirstColonDecides)
{
    const OutputCase cases[] = {
        {"", true, true},
        {"no colon at all\n", true, true},
        {"postmap:\n", true, true},
        {"fatal: open database /x.db\n", true, true},
        {"postmap: error:", false, false},
        {"postmap: fatal: open database /x.db: No such file or directory\n", false, false},
        {"postmap: panic: dict_open: x\n", false, false},
        {"postmap:   error: x\n", false, false},
        {"postmap: warning: stdin, line 1: expected format: key whitespace value\n", true, true},
        {"postmap: Fatal: x\n", true, false},
        {"postmap: /etc/postfix/x: cannot open\n", true, false},
        {"postmap:\tfatal: x\n", true, false},
        {"postmap: fatal\n", true, true},
        {"postmap: x\n", true, true},
        {"postmap: warning: a\npostmap: fatal: b\n", false, false},
        {"postmap: warning: a\npostmap: fatal: b", false, false},
    };
    for (const OutputCase& c : cases) {
        EXPECT_EQ(c.lenient, postfixOutputIsClean(c.output, false)) << c.output;
        EXPECT_EQ(c.strict, postfixOutputIsClean(c.output, true)) << c.output;
    }
}

TEST(TableTextTest, TextPathIsTheSpecAfterItsFirstColon)
{
    const std::pair<const char*, const char*> cases[] = {
        {"hash:/var/spool/postfix/halvo/virtual", "/var/spool/postfix/halvo/virtual"},
        {"/var/spool/postfix/halvo/plain", "/var/spool/postfix/halvo/plain"},
        {"proxy:hash:/etc/postfix/x", "hash:/etc/postfix/x"},
        {"hash:", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, tableTextPath(c.first)) << c.first;
}

struct FormCase {
    std::string key;
    std::string value;
    std::string error;  // empty: accepted
};

TEST(TableTextTest, RecordsThatAreNotOnePostmapLineAreRefused)
{
    const std::string badKey = "invalid key for table hash:/t: empty or with white space";
    const std::string commentKey = "invalid key for table hash:/t: beginning with #";
    const std::string badValue = "invalid value for table hash:/t: with a line break";
    const FormCase cases[] = {
        {"info@example.com", "anna@example.com, bob@example.com", ""},
        {"team#1@example.com", "x\ty\v\f#", ""},
        {"#team@example.com", "v", commentKey},
        {std::string("a@example.com") + '\0' + "x", "v", badKey},
        {"k", std::string("v") + '\0' + "x", badValue},
        {"k", "", ""},
        {"", "v", badKey},
        {"a b", "v", badKey},
        {"a\tb", "v", badKey},
        {"a\rb", "v", badKey},
        {"a\nb", "v", badKey},
        {"a\vb", "v", badKey},
        {"a\fb", "v", badKey},
        {" a", "v", badKey},
        {"k", "v\nx y", badValue},
        {"k", "v\r", badValue},
    };
    for (const FormCase& c : cases) {
        std::string recordError, keyError;
        try {
            checkRecordForm("hash:/t", c.key, c.value);
        } catch (const PostfixConfigurationError& e) {
            recordError = e.what();
        }
        try {
            checkKeyForm("hash:/t", c.key);
        } catch (const PostfixConfigurationError& e) {
            keyError = e.what();
        }
        EXPECT_EQ(c.error, recordError) << "key '" << c.key << "' value '" << c.value << "'";
        EXPECT_EQ(c.error == badValue ? "" : c.error, keyError) << "key '" << c.key << "'";
    }
}

// Every byte value at every place of keys and values long enough to be
// searched by words of eight bytes and shorter ones, beside bytes just above
// a break and beyond ASCII: refused exactly where a break is.
TEST(TableTextTest, EveryBreakIsFoundWhereverItIsAndNoOtherByteIsRefused)
{
    const std::string keyBreaks(" \t\n\v\f\r\0", 7);
    const std::string valueBreaks("\n\r\0", 3);
    for (std::size_t length : {1, 7, 8, 9, 16, 23}) {
        for (std::size_t place = 0; place < length; place++) {
            for (int byte = 0; byte < 256; byte++) {
                const char c = static_cast<char>(byte);
                std::string text(length, '!');
                text[place] = c;
                // A neighbour beyond ASCII or just above the key limit must
                // not hide the byte.
                if (place + 1 < length)
                    text[place + 1] = static_cast<char>(byte % 2 ? 0xff : '"');
                bool keyRefused = false, valueRefused = false;
                try {
                    checkKeyForm("hash:/t", "k" + text);
                } catch (const PostfixConfigurationError&) {
                    keyRefused = true;
                }
                try {
                    checkRecordForm("hash:/t", "k", text);
                } catch (const PostfixConfigurationError&) {
                    valueRefused = true;
                }
                EXPECT_EQ(keyBreaks.find(c) != std::string::npos, keyRefused)
                    << "byte " << byte << " at " << place << " of " << length;
                EXPECT_EQ(valueBreaks.find(c) != std::string::npos, valueRefused)
                    << "byte " << byte << " at " << place << " of " << length;
            }
        }
    }
}

// postmap is fed one line per call, never the whole range at once.
TEST(TableTextTest, WritersHandOverOneLinePerCall)
{
    const std::vector<std::pair<std::string, std::string>> records = {
        {"a@example.com", "1"}, {"b@example.com", "2"}, {"a@example.com", "3"}};
    halvo::process::ChunkWriter recordWriter = detail::makeRecordWriter("hash:/t", records.begin(), records.end());
    const std::pair<std::string, bool> expectedRecords[] = {
        {"a@example.com 1\n", true}, {"b@example.com 2\n", true}, {"a@example.com 3\n", false}};
    for (const auto& expected : expectedRecords) {
        std::vector<char> buffer;
        const bool more = recordWriter(buffer);
        EXPECT_EQ(expected.first, std::string(buffer.begin(), buffer.end()));
        EXPECT_EQ(expected.second, more);
    }

    const std::vector<std::string> keys = {"x@example.com", "y@example.com"};
    halvo::process::ChunkWriter keyWriter = detail::makeKeyWriter("hash:/t", keys.begin(), keys.end());
    std::vector<char> first, second;
    EXPECT_TRUE(keyWriter(first));
    EXPECT_FALSE(keyWriter(second));
    EXPECT_EQ("x@example.com\n", std::string(first.begin(), first.end()));
    EXPECT_EQ("y@example.com\n", std::string(second.begin(), second.end()));
}

class AutocleanOFStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halvo-autoclean.XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        directory_ = pattern;
    }
    void TearDown() override { ::rmdir(directory_.c_str()); }

    static bool exists(const std::string& path)
    {
        struct stat info;
        return ::lstat(path.c_str(), &info) == 0;
    }

    std::string directory_;
};

TEST_F(AutocleanOFStreamTest, FileLivesAsLongAsTheStream)
{
    const std::string path = directory_ + "/table";
    {
        halvo::AutocleanOFStream text(path);
        text << "k v\n";
        text.close();
        EXPECT_TRUE(exists(path));
        struct stat info;
        ASSERT_EQ(0, ::stat(path.c_str(), &info));
        EXPECT_EQ(4, info.st_size);
    }
    EXPECT_FALSE(exists(path));
}

TEST_F(AutocleanOFStreamTest, TruncatesAnExistingFileAndKeepsErrnoWhenItIsGone)
{
    const std::string path = directory_ + "/table";
    {
        halvo::AutocleanOFStream old(path);
        old << "old content\n";
        old.close();
        halvo::AutocleanOFStream text(path);
        struct stat info;
        ASSERT_EQ(0, ::stat(path.c_str(), &info));
        EXPECT_EQ(0, info.st_size);
        ASSERT_EQ(0, ::unlink(path.c_str()));
        errno = EDOM;
    }
    EXPECT_EQ(EDOM, errno);
    EXPECT_FALSE(exists(path));
}

TEST_F(AutocleanOFStreamTest, UnopenablePathRaisesFromTheConstructor)
{
    const std::string path = directory_ + "/missing/table";
    EXPECT_THROW(halvo::AutocleanOFStream text(path), std::ios_base::failure);
    EXPECT_FALSE(exists(directory_ + "/missing"));
}

}  // namespace
