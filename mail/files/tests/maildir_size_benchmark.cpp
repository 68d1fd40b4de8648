// maildir_size over a Maildir of 100 000 messages (no maildirsize, so the
// usage is counted), timed against "du -sb" of the same tree. Half of the
// messages carry their size in the name (",S="), as delivered mail does;
// the other half are measured on disk. Run it inside the sandbox:
//   tests/sandbox/run -- BUILD/mail/files/mail_files_maildir_size_benchmark [rounds]

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mail/files/maildir_quota.h"

namespace {

// Builds a tree of small messages on a fresh tmpfs, then in each round times one maildir_size call
// and one du run over the same files. main refuses to start outside the sandbox, mounts before
// build_tree writes anything, and keeps both series of times for the median and best figures at
// the end. Once the rounds are through, the exit status depends on the number of messages counted,
// while the two byte totals are only printed side by side.
const char kRoot[] = "/var/qmail/mailnames";
const int kMessages = 100000;
const int kFolders = 10;

double seconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// Sorts its own copy, so the caller's list keeps the order of the rounds. The list must not be
// empty. With an even number of values the upper of the two middle ones is given, for example
// index 2 of 4.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0755) == 0)
        return true;
    perror(path.c_str());
    return false;
}

bool make_maildir(const std::string &path)
{
    return make_dir(path) && make_dir(path + "/tmp") && make_dir(path + "/new") && make_dir(path + "/cur");
}

// The tree: the Maildir and kFolders folders, messages spread over their
// new and cur; every message holds 100 to 1099 bytes.
bool build_tree(const std::string &maildir)
{
    if (!make_maildir(maildir))
        return false;
    // Eleven places in all: the Maildir itself at index 0, then .Folder0 to .Folder9.
    std::vector<std::string> folders{maildir};
    for (int folder = 0; folder < kFolders; ++folder) {
        folders.push_back(maildir + "/.Folder" + std::to_string(folder));
        if (!make_maildir(folders.back()))
            return false;
    }
    const std::string body(1100, 'x');
    for (int message = 0; message < kMessages; ++message) {
        // Message 4 gets 104 bytes, goes to folders[4], which is .Folder3, lands in cur because 4
        // % 3 is 1, and its name ends in ",S=104:2,S". The sizes run from 100 to 1099 a hundred
        // times over, so the messages add up to 59950000 bytes.
        const size_t size = 100 + static_cast<size_t>(message % 1000);
        const std::string &folder = folders[static_cast<size_t>(message) % folders.size()];
        std::string name = folder + (message % 3 == 0 ? "/new/" : "/cur/") + "1700000000.M" +
                           std::to_string(message) + "P1.bench.example";
        if (message % 2 == 0)
            name += ",S=" + std::to_string(size) + (message % 3 == 0 ? "" : ":2,S");
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (descriptor < 0 || write(descriptor, body.data(), size) != static_cast<ssize_t>(size)) {
            perror(name.c_str());
            return false;
        }
        close(descriptor);
    }
    return true;
}

// "du -sb" of the tree: its total and the time of the run.
long long du_bytes(const std::string &maildir, double *elapsed)
{
    const std::string command = "du -sb '" + maildir + "'";
    const auto start = std::chrono::steady_clock::now();
    FILE *output = popen(command.c_str(), "r");
    long long total = -1;
    if (output == nullptr || fscanf(output, "%lld", &total) != 1)
        total = -1;
    // pclose waits for the command to end, so the time taken after it covers the whole run, the
    // start of the shell included.
    if (output != nullptr)
        pclose(output);
    *elapsed = seconds(std::chrono::steady_clock::now() - start);
    return total;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *sandbox = getenv("HALVO_SANDBOX");
    if (sandbox == nullptr || std::string(sandbox) != "1") {
        fprintf(stderr, "run this benchmark inside tests/sandbox/run\n");
        return 2;
    }
    // An argument that is not a number becomes 0 in atoi and is raised to 1, so median and
    // min_element have at least one value to work on.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    // The tmpfs covers whatever lies under kRoot and holds the tree in memory.
    if (mount("benchmark", kRoot, "tmpfs", 0, "mode=755") != 0) {
        perror(kRoot);
        return 1;
    }
    const std::string maildir = std::string(kRoot) + "/Maildir";
    if (!build_tree(maildir))
        return 1;

    std::vector<double> counts, dus;
    int64_t bytes = 0;
    int64_t count = 0;
    long long du_total = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        if (!maildir_size(maildir.c_str(), &bytes, &count)) {
            perror("maildir_size");
            return 1;
        }
        counts.push_back(seconds(std::chrono::steady_clock::now() - start));
        double elapsed = 0;
        du_total = du_bytes(maildir, &elapsed);
        dus.push_back(elapsed);
    }
    printf("messages: %lld in %d folders and the Maildir; usage %lld bytes (du -sb: %lld, with the "
           "directories)\n",
           static_cast<long long>(count), kFolders, static_cast<long long>(bytes), du_total);
    printf("maildir_size: median %.3f s, best %.3f s over %d rounds\n", median(counts),
           *std::min_element(counts.begin(), counts.end()), rounds);
    printf("du -sb:       median %.3f s, best %.3f s over %d rounds\n", median(dus),
           *std::min_element(dus.begin(), dus.end()), rounds);
    umount(kRoot);
    return count == kMessages ? 0 : 1;
}
