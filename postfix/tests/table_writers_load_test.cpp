// Bounded load on one real table: eight processes mix incremental additions
// and removals with filtered rewrites of the same table. Every change that
// reported success is in the table afterwards: no addition is lost and no
// removal undone, neither by a rewrite that read the table before it nor by
// an addition or removal running beside it. About 1100 postmap runs, a few
// seconds.

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "postfix/DomainFilters.h"
#include "postfix/FilterTable.h"
#include "postfix/Postmap.h"
#include "postfix/TableFilters.h"
#include "tests/support/postmap_test_support.h"

using namespace halvo::mail::postfix;
using namespace halvo::mail::postfix::database;
using namespace postmap_test;

namespace {

constexpr int kWriters = 8;
constexpr int kRounds = 30;
// Every third round of a writer is a rewrite as well.
constexpr int kRewriteEvery = 3;

std::string kept(int writer, int round)
{
    return "w" + std::to_string(writer) + "r" + std::to_string(round) + "@kept.example";
}

std::string scratch(int writer, int round)
{
    return "w" + std::to_string(writer) + "r" + std::to_string(round) + "@scratch.example";
}

// One writer's rounds: add a record that must stay, remove the scratch record
// of the round before, add this round's scratch record, and now and then
// rewrite the table through the filter that removes a domain's records.
int runWriter(int writer)
{
    try {
        const ElementsFilter<NotInDomainFilter> removeGone((NotInDomainFilter("gone.example", false)));
        for (int round = 0; round < kRounds; ++round) {
            postmapAddRecord(kVirtual, kept(writer, round), "x@example.com");
            if (round > 0)
                postmapDeleteKey(kVirtual, scratch(writer, round - 1));
            postmapAddRecord(kVirtual, scratch(writer, round), "x@example.com");
            if (round % kRewriteEvery == writer % kRewriteEvery)
                filterTable(kVirtual, removeGone);
        }
        return 0;
    } catch (const std::exception& failure) {
        std::cerr << "writer " << writer << ": " << failure.what() << std::endl;
        return 1;
    }
}

class TableWritersLoadTest : public MapDirTest {};

TEST_F(TableWritersLoadTest, NoChangeIsLostBesideRewrites)
{
    const std::vector<std::pair<std::string, std::string>> seed = {{"a@gone.example", "a@gone.example"},
                                                                   {"b@gone.example", "b@gone.example"}};
    rewriteTable(kVirtual, seed.begin(), seed.end());

    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            _exit(runWriter(writer));
        writers.push_back(child);
    }
    for (pid_t child : writers) {
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }

    std::set<std::string> expected;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int round = 0; round < kRounds; ++round)
            expected.insert(kept(writer, round) + "\tx@example.com");
        expected.insert(scratch(writer, kRounds - 1) + "\tx@example.com");
    }
    const std::vector<std::string> records = dump(kVirtual);
    const std::set<std::string> found(records.begin(), records.end());
    std::vector<std::string> lost, extra;
    for (const std::string& record : expected)
        if (found.count(record) == 0)
            lost.push_back(record);
    for (const std::string& record : found)
        if (expected.count(record) == 0)
            extra.push_back(record);
    EXPECT_EQ(0u, lost.size()) << "lost, e.g. " << (lost.empty() ? "" : lost.front());
    EXPECT_EQ(0u, extra.size()) << "removed records back, e.g. " << (extra.empty() ? "" : extra.front());
    EXPECT_FALSE(exists(tableTextPath(kVirtual)));
}

}  // namespace
