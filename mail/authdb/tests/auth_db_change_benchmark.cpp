// The cost of one passwd.db change as the mail commands make it, on
// databases of 10, 20 000 and 100 000 users (10 users a domain):
//   set-password  a new password of a user that is there (mxadm-mailname
//                 --set-password)
//   add-mailbox   a new user under its domain and under the domain's alias
//                 domain in one change (mxadm --add-mailbox)
// each in three settings of the SASL daemon, played by a child process that
// reads as halvo_saslauthd does (one held reader, auth_db_hold_reader, which
// keeps the file it last read open until its next check):
//   idle          no reader has passwd.db open
//   checked       a password check right before each change
//   back-to-back  one check, then a first change, then the one measured
// For each, the median time of the rounds, its ratio to the figure at 10
// users, and the bytes this process had written to the disk per change
// (/proc/self/io "write_bytes": the copy, the pages, the journal, whatever
// the design writes). The databases live in a
// directory of /var/tmp (a disk, so that fsync costs what it costs).
//   BUILD/mail/authdb/authdb_change_benchmark [rounds] [directory]

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

constexpr int kSettings = 3;
const char *const kSettingNames[kSettings] = {"idle", "checked", "back-to-back"};

int found(const char *, const char *, int, void *)
{
    return 0;
}

// The reader of a database, as the SASL daemon reads it: asked through a
// pipe, it checks a user ('c') or lets its connection go ('r'), and answers
// with one byte once done.
class Reader {
public:
    void start(const std::string &directory)
    {
        int asks[2];
        int answers[2];
        if (pipe(asks) != 0 || pipe(answers) != 0)
            fail("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            auth_db_set_path((directory + "/passwd.db").c_str());
            auth_db_hold_reader();
            char ask;
            while (read(asks[0], &ask, 1) == 1) {
                // A check that found its user answers 'c'.
                if (ask == 'c' && auth_db_get_user(("user2@" + domain_of(2)).c_str(), found, nullptr) != 0)
                    ask = 'f';
                // The file goes; the next check holds its own again.
                if (ask == 'r') {
                    auth_db_release_reader();
                    auth_db_hold_reader();
                }
                if (write(answers[1], &ask, 1) != 1)
                    _exit(1);
            }
            _exit(0);
        }
        close(asks[0]);
        close(answers[1]);
        ask_ = asks[1];
        answer_ = answers[0];
    }

    void ask(char what)
    {
        char answer;
        if (write(ask_, &what, 1) != 1 || read(answer_, &answer, 1) != 1 || answer != what)
            fail("the reader");
    }

    // The other readers hold its pipe too: it is ended, not left to see
    // the pipe's end.
    void stop()
    {
        close(ask_);
        close(answer_);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
    int ask_ = -1;
    int answer_ = -1;
};

// A database's place, its reader, and the times and bytes of its changes
// by setting and kind.
struct Database {
    int users;
    std::string directory;
    Reader reader;
    std::vector<double> times[kSettings][2];
    std::vector<long long> bytes[kSettings][2];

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

// One change of the database in a setting, timed, with the bytes it wrote.
template <class Change>
void measure(Database &database, int setting, int kind, int round, Change change)
{
    database.select();
    database.reader.ask(setting == 0 ? 'r' : 'c');
    if (setting == 2 && !set_password(round + 1000))
        fail("the first change");
    sync();
    const long long before = bytes_written();
    const auto start = std::chrono::steady_clock::now();
    if (!change(round))
        fail("a change");
    database.times[setting][kind].push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    database.bytes[setting][kind].push_back(bytes_written() - before);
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
    std::vector<Database> databases(3);
    const int sizes[] = {10, 20000, 100000};
    for (size_t at = 0; at < databases.size(); ++at) {
        databases[at].users = sizes[at];
        databases[at].directory = base + "/" + std::to_string(sizes[at]);
        fill(databases[at].directory, sizes[at]);
        databases[at].reader.start(databases[at].directory);
    }
    for (int round = 0; round < rounds; ++round)
        for (int setting = 0; setting < kSettings; ++setting)
            for (Database &database : databases) {
                measure(database, setting, 0, round, set_password);
                measure(database, setting, 1, round, add_mailbox);
            }
    printf("%-13s %-8s %-13s %12s %10s %16s\n", "setting", "users", "change", "median ms", "to 10", "bytes written");
    const char *names[] = {"set-password", "add-mailbox"};
    for (int setting = 0; setting < kSettings; ++setting)
        for (const Database &database : databases) {
            struct stat status;
            stat((database.directory + "/passwd.db").c_str(), &status);
            for (int kind = 0; kind < 2; ++kind) {
                const double time = median(database.times[setting][kind]);
                printf("%-13s %-8d %-13s %12.2f %10.2f %16lld", kSettingNames[setting], database.users, names[kind],
                       time, time / median(databases.front().times[setting][kind]),
                       median(database.bytes[setting][kind]));
                if (kind == 1)
                    printf("   (passwd.db %lld bytes)", static_cast<long long>(status.st_size));
                printf("\n");
            }
        }
    fflush(stdout);
    for (Database &database : databases)
        database.reader.stop();
    fs::remove_all(base);
    return 0;
}
