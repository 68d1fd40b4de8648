#ifndef HALVO_TOOLS_MAINT_ROSTADM_TESTS_LIST_TABLES_SUPPORT_H
#define HALVO_TOOLS_MAINT_ROSTADM_TESTS_LIST_TABLES_SUPPORT_H

// The three lookup tables a mailing list lives in, for the sandboxed tests
// of rostsync and rostadm: emptied (an unrelated record in each) before a
// test, read back with "postmap -s", and the records a list should have.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/postmap_test_support.h"

namespace listtables_test {

const char* const kTables[] = {"hash:/var/spool/postfix/halvo/transport", "hash:/var/spool/postfix/halvo/virtual",
                               "hash:/var/spool/postfix/halvo/aliases"};
const char* const kSuffixes[] = {"post",  "admin",   "bounces",   "confirm",    "join",
                                 "leave", "owner", "request", "subscribe", "unsubscribe"};

// Each table with one unrelated record that must stay.
inline void resetTables()
{
    for (const char* table : kTables) {
        const std::string path = std::string(table).substr(5);
        postmap_test::writeFile(path, "kept@other.example kept-value\n");
        const postmap_test::Run run =
            postmap_test::runProgram(halvo::process::CommandSpec("/usr/sbin/postmap", table));
        ASSERT_EQ(0, run.status) << run.err;
    }
}

// The records of the three tables, sorted per table, one text.
inline std::string tables()
{
    std::string text;
    for (const char* table : kTables) {
        text += std::string(table).substr(30) + ":\n";
        for (const std::string& line : postmap_test::dump(table))
            text += "  " + line + "\n";
    }
    return text;
}

// What the tables hold with the given lists (list, domain) entered and the
// mailman-loop records of the given domains.
inline std::string expectedTables(const std::vector<std::pair<std::string, std::string>>& lists,
                                  const std::vector<std::string>& loopDomains)
{
    std::vector<std::string> transport = {"kept@other.example\tkept-value"}, virtuals = transport,
                             aliases = transport;
    for (const auto& [list, domain] : lists)
        for (const char* suffix : kSuffixes) {
            const std::string address =
                std::string(suffix) == "post" ? list + "@" + domain : list + "-" + suffix + "@" + domain;
            transport.push_back(address + "\tmailman:" + suffix);
            virtuals.push_back(address + "\t" + address);
        }
    for (const std::string& domain : loopDomains)
        virtuals.push_back("mailman-loop@" + domain + "\tmailman-loop@localhost.localdomain");
    if (!loopDomains.empty())
        aliases.push_back("mailman-loop\tpostmaster");
    std::string text;
    const char* names[] = {"transport", "virtual", "aliases"};
    std::vector<std::string>* all[] = {&transport, &virtuals, &aliases};
    for (int i = 0; i < 3; ++i) {
        std::sort(all[i]->begin(), all[i]->end());
        text += std::string(names[i]) + ":\n";
        for (const std::string& line : *all[i])
            text += "  " + line + "\n";
    }
    return text;
}

}  // namespace listtables_test

#endif
