/*
 * Drives the real postmap program through Pipe and checks both directions of data. One helper runs
 * a single command and returns its status and texts; the first test loads 3000 records through
 * stdin, then compares a dump of the same table, so the load must come before the dump.
 */
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/process/Pipe.h"

using namespace halvo::process;

namespace {

const std::string kTable = "hash:/var/spool/postfix/halvo/virtual";

struct Outcome {
    int32_t status;
    std::string out;
    std::string err;
};

// Runs postmap as the library's callers do: input from a writer or
// /dev/null, standard output and error collected.
Outcome postmap(const std::string& option, const std::string& table, const std::string& input = "",
                bool fed = false) {
    Outcome outcome;
    Pipe pipe(CommandSpec("/usr/sbin/postmap", option, table));
    pipe.stdinMode = fed ? STREAM_PIPE : STREAM_DEVNULL;
    size_t offset = 0;
    // Each call appends at most 4096 bytes and returns whether more remain. The first test's
    // 144780 bytes take 36 calls, the last adding 1420 and returning false.
    pipe.stdinWriter = [&input, &offset](std::vector<char>& buffer) {
        size_t length = std::min<size_t>(4096, input.size() - offset);
        buffer.insert(buffer.end(), input.begin() + offset, input.begin() + offset + length);
        offset += length;
        return offset < input.size();
    };
    pipe.stdoutMode = STREAM_PIPE;
    pipe.stdoutReader = makeStringCollector(outcome.out);
    pipe.stderrMode = STREAM_PIPE;
    pipe.stderrReader = makeStringCollector(outcome.err);
    outcome.status = pipe.launch();
    return outcome;
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    // A hash table is dumped in no useful order, so both sides are sorted before they are
    // compared.
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// Records fed through stdin and the whole table read back from the dump.
TEST(PostmapPipeTest, RecordsFedInAreDumpedBack) {
    std::string records;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        std::string key = "user" + std::to_string(i) + "@example.test";
        std::string value = "mailbox" + std::to_string(i) + "@localhost.test";
        records += key + " " + value + "\n";
        // The dump separates key and value with a tab, although the input used a space.
        expected.push_back(key + "\t" + value);
    }
    std::sort(expected.begin(), expected.end());

    Outcome added = postmap("-i", kTable, records, true);
    EXPECT_EQ(0, added.status);
    EXPECT_EQ("", added.out);
    EXPECT_EQ("", added.err);

    Outcome dumped = postmap("-s", kTable);
    EXPECT_EQ(0, dumped.status);
    EXPECT_EQ("", dumped.err);
    EXPECT_EQ(expected, sortedLines(dumped.out));
}

TEST(PostmapPipeTest, FailureIsAStatusWithTheErrorText) {
    Outcome missing = postmap("-s", "hash:/var/spool/postfix/halvo/missing");
    // The status is in wait form: exit code 1 is 1 << 8, or 256.
    EXPECT_EQ(256, missing.status);
    EXPECT_EQ("", missing.out);
    EXPECT_EQ("postmap: fatal: open database /var/spool/postfix/halvo/missing.db: No such file or directory\n",
              missing.err);
}
