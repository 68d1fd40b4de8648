// The cost of one passwd.db change as the mail commands make it, on
// databases of 10, 20 000 and 100 000 users (10 users a domain):
//   set-password  a new password of a user that is there (mxadm-mailname
//                 --set-password)
//   add-mailbox   a new user under its domain and under the domain's alias
//                 domain in one change (mxadm --add-mailbox)
// For each, the median time of the rounds, its ratio to the figure at 10
// users, and the bytes this process had written to the disk per change
// (/proc/self/io "write_bytes": the copy, the pages, the journal, whatever
// the design writes). The databases live in a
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

// A database's place, and the times and bytes of its changes.
struct Database {
    int users;
    std::string directory;
    std::vector<double> times[2];
    std::vector<long long> bytes[2];

    void select() const
    {
        auth_db_set_path((directory + "/passwd.db").c_str());
        auth_db_set_key_path((directory + "/passwd_db_key").c_str());
    }
};

template <class Value>
Value median(std::vector<Value> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

bool set_password(int round)
{
    return auth_db_set_user_password("user1", domain_of(1).c_str(), ("changed" + std::to_string(round)).c_str(),
                                     0) == 0;
}

bool add_mailbox(int round)
{
    const std::string name = "new" + std::to_string(round);
    AuthDbChangeScope scope;
    return scope.open() && auth_db_set_user_password(name.c_str(), domain_of(1).c_str(), "secret", 0) == 0 &&
           auth_db_set_user_password(name.c_str(), ("alias-" + domain_of(1)).c_str(), "secret", 0) == 0 &&
           scope.finish();
}

// One change of the database, timed, with the bytes it wrote.
template <class Change>
void measure(Database &database, int kind, int round, Change change)
{
    database.select();
    sync();
    const long long before = bytes_written();
    const auto start = std::chrono::steady_clock::now();
    if (!change(round))
        fail("a change");
    database.times[kind].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    database.bytes[kind].push_back(bytes_written() - before);
}

}  // namespace

// The rounds go through the databases in turn, so that whatever else the
// machine does at a moment weighs on each size alike.
int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 9;
    const std::string base = argc > 2 ? argv[2] : "/var/tmp/halvo-authdb-benchmark";
    if (rounds < 1)
        fail("reading the rounds");
    std::vector<Database> databases;
    for (const int users : {10, 20000, 100000}) {
        databases.push_back({users, base + "/" + std::to_string(users), {}, {}});
        fill(databases.back().directory, users);
    }
    for (int round = 0; round < rounds; ++round)
        for (Database &database : databases) {
            measure(database, 0, round, set_password);
            measure(database, 1, round, add_mailbox);
        }
    printf("%-8s %-13s %12s %10s %16s\n", "users", "change", "median ms", "to 10", "bytes written");
    const char *names[] = {"set-password", "add-mailbox"};
    for (const Database &database : databases) {
        struct stat status;
        stat((database.directory + "/passwd.db").c_str(), &status);
        for (int kind = 0; kind < 2; ++kind) {
            const double time = median(database.times[kind]);
            printf("%-8d %-13s %12.2f %10.2f %16lld", database.users, names[kind], time,
                   time / median(databases.front().times[kind]), median(database.bytes[kind]));
            if (kind == 1)
                printf("   (passwd.db %lld bytes)", static_cast<long long>(status.st_size));
            printf("\n");
        }
    }
    fs::remove_all(base);
    return 0;
}
