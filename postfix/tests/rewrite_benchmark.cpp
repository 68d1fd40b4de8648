// A whole rewrite of 100 000 records in one postmap run, timed against
// postmap building the same text file alone. Run it inside the sandbox:
//   tests/sandbox/run -- BUILD/postfix/postfix_rewrite_benchmark [rounds]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/process/Pipe.h"
#include "postfix/Postmap.h"

namespace {

// Times two ways of filling the same table in each round: a full rewriteTable call, then a
// hand-written text file handed to postmap. The write and the postmap run are clocked separately,
// so the reported ratio leaves the hand-written text out of its divisor. Both ways use one path,
// so kText must stay kTable without its "hash:" prefix.
const std::string kTable = "hash:/var/spool/postfix/halvo/benchmark";
const std::string kText = "/var/spool/postfix/halvo/benchmark";
const int kRecords = 100000;

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Takes its own copy, so sorting leaves the caller's order alone. An even count gives the upper
// middle value: of four, the third smallest. The vector must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const char* sandbox = std::getenv("HALVO_SANDBOX");
    // The null test comes first because a std::string cannot be built from a null pointer.
    if (sandbox == nullptr || std::string(sandbox) != "1") {
        std::fprintf(stderr, "run this benchmark inside tests/sandbox/run\n");
        return 2;
    }
    // Text that is not a number becomes 0 and is raised to 1, so median() has at least one value.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    std::vector<std::pair<std::string, std::string>> records;
    records.reserve(kRecords);
    for (int i = 0; i < kRecords; ++i)
        records.emplace_back("user" + std::to_string(i) + "@domain" + std::to_string(i % 997) + ".example",
                             "mailbox" + std::to_string(i) + "@localhost.example, copy@domain" +
                                 std::to_string(i % 997) + ".example");

    // The first postmap run of a fresh sandbox is slow; it is not timed.
    halvo::mail::postfix::rewriteTable(kTable, records.begin(), records.begin() + 1);

    std::vector<double> rewrites, alone, writing;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        halvo::mail::postfix::rewriteTable(kTable, records.begin(), records.end());
        rewrites.push_back(seconds(std::chrono::steady_clock::now() - start));

        const auto writeStart = std::chrono::steady_clock::now();
        {
            // The inner block closes the stream, so the text is flushed before its time is taken
            // and before postmap reads it.
            std::ofstream text(kText, std::ios::trunc);
            for (const auto& record : records)
                text << record.first << ' ' << record.second << '\n';
        }
        writing.push_back(seconds(std::chrono::steady_clock::now() - writeStart));
        halvo::process::Pipe pipe(halvo::process::CommandSpec("/usr/sbin/postmap", "-r", kTable));
        const auto postmapStart = std::chrono::steady_clock::now();
        const int32_t status = pipe.launch();
        alone.push_back(seconds(std::chrono::steady_clock::now() - postmapStart));
        // Removed before the status check, so a failed run leaves no text behind either.
        std::remove(kText.c_str());
        if (status != 0) {
            std::fprintf(stderr, "postmap failed with status %d\n", status);
            return 1;
        }
    }

    const double rewrite = median(rewrites), postmap = median(alone);
    std::printf("records %d, rounds %d (medians)\n"
                "rewriteTable               %.3f s\n"
                "postmap alone              %.3f s\n"
                "(writing the text outside  %.3f s)\n"
                "ratio                      %.3f\n",
                kRecords, rounds, rewrite, postmap, median(writing), rewrite / postmap);
    return 0;
}
