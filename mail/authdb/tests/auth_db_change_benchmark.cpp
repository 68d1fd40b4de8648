// The cost of one passwd.db change as the mail commands make it, on
// databases of 10, 20 000 and 100 000 users (10 users a domain):
//   set-password  a new password of a user that is there (mxadm-mailname
//                 --set-password)
//   add-mailbox   a new user under its domain and under the domain's alias
//                 domain in one change (mxadm --add-mailbox)
// For each, the median time of the rounds and the bytes this process had
// written to the disk per change (/proc/self/io "write_bytes": the copy, the
// pages, the journal, whatever the design writes). The databases live in a
// directory of /var/tmp (a disk, so that fsync costs what it costs).
//   BUILD/mail/authdb/authdb_change_benchmark [rounds] [directory]

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mail/authdb/auth_db.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUsersPerDomain = 10;

long long bytes_written()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "write_bytes:")
            return value;
    return -1;
}

std::string domain_of(int user)
{
    return "domain" + std::to_string(user / kUsersPerDomain) + ".example";
}

void fail(const char *what)
{
    fprintf(stderr, "benchmark: %s failed\n", what);
    exit(1);
}

// A database of users users (crypted passwords, so that filling it costs no
// cipher) with its key, in directory.
void fill(const std::string &directory, int users)
{
    fs::create_directories(directory);
    auth_db_set_path((directory + "/passwd.db").c_str());
    auth_db_set_key_path((directory + "/passwd_db_key").c_str());
    if (auth_db_create(2) != 0)
        fail("auth_db_create");
    if (auth_db_begin_change() != 0)
        fail("auth_db_begin_change");
    for (int user = 0; user < users; ++user)
        if (auth_db_add_user(("user" + std::to_string(user)).c_str(), domain_of(user).c_str(), "$1$salt$hash",
                             AUTH_USER_CRYPTED) != 0)
            fail("auth_db_add_user");
    if (auth_db_end_change() != 0)
        fail("auth_db_end_change");
}

struct Figures {
    double milliseconds;
    long long bytes;
};

template <class Change>
Figures measure(int rounds, Change change)
{
    std::vector<double> times;
    std::vector<long long> bytes;
    for (int round = 0; round < rounds; ++round) {
        sync();
        const long long before = bytes_written();
        const auto start = std::chrono::steady_clock::now();
        if (!change(round))
            fail("a change");
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        bytes.push_back(bytes_written() - before);
    }
    std::sort(times.begin(), times.end());
    std::sort(bytes.begin(), bytes.end());
    return {times[times.size() / 2], bytes[bytes.size() / 2]};
}

}  // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 9;
    const std::string base = argc > 2 ? argv[2] : "/var/tmp/halvo-authdb-benchmark";
    if (rounds < 1)
        fail("reading the rounds");
    printf("%-8s %-13s %12s %16s\n", "users", "change", "median ms", "bytes written");
    for (const int users : {10, 20000, 100000}) {
        const std::string directory = base + "/" + std::to_string(users);
        fill(directory, users);
        const Figures set_password = measure(rounds, [&](int round) {
            return auth_db_set_user_password("user1", domain_of(1).c_str(), ("changed" + std::to_string(round)).c_str(),
                                             0) == 0;
        });
        const Figures add_mailbox = measure(rounds, [&](int round) {
            const std::string name = "new" + std::to_string(round);
            AuthDbChangeScope scope;
            return scope.open() && auth_db_set_user_password(name.c_str(), domain_of(1).c_str(), "secret", 0) == 0 &&
                   auth_db_set_user_password(name.c_str(), ("alias-" + domain_of(1)).c_str(), "secret", 0) == 0 &&
                   scope.finish();
        });
        struct stat status;
        stat((directory + "/passwd.db").c_str(), &status);
        printf("%-8d %-13s %12.2f %16lld\n", users, "set-password", set_password.milliseconds, set_password.bytes);
        printf("%-8d %-13s %12.2f %16lld   (passwd.db %lld bytes)\n", users, "add-mailbox", add_mailbox.milliseconds,
               add_mailbox.bytes, static_cast<long long>(status.st_size));
        fflush(stdout);
    }
    fs::remove_all(base);
    return 0;
}
