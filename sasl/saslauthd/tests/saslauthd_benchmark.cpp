// Benchmark (not a test): password checks per second through the real
// testsaslauthd against halvo_saslauthd (passwd.db, enciphered password) and
// against Debian's saslauthd with sasldb holding the same user and password,
// in one run, and the resident memory of both while they serve.
//
//   tests/sandbox/run --syslog -- BUILD/sasl/saslauthd/saslauthd_benchmark [checks]
//
// (--syslog: both daemons log as they would on a host with a syslog daemon.)
//
// Two ways of asking, each in alternating rounds so that both daemons meet
// the same machine load: one testsaslauthd process per check (what an SMTP
// server's check costs from outside, process start included), and one
// testsaslauthd process that repeats the check (-R), which leaves mostly the
// daemons' own work. Prints checks per second, the ratio ours/Debian's, and
// the memory of our daemon and of each of Debian's processes; then the rate
// and memory of ours alone after checks of many different users of a large
// database. The refusals of a crypt() row, of an unknown user and of an
// enciphered password are timed too (medians, and their ratio to the
// first), and the refusals while passwd.db is locked.

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "sasl/saslauthd/tests/saslauthd_support.h"

namespace {

using namespace saslauthd_test;

const std::string kOurSocket = "/tmp/halvo-bench.sock";
const std::string kDebianDirectory = "/tmp/debian-saslauthd";
const std::string kDebianSocket = kDebianDirectory + "/mux";

// kB of a /proc/PID/status field such as "VmRSS:".
long statusKb(pid_t pid, const std::string &key)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.compare(0, key.size(), key) == 0)
            return std::atol(line.c_str() + key.size());
    return -1;
}

// Every process whose command name is `name`.
std::vector<pid_t> processesNamed(const std::string &name)
{
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return found;
    while (const struct dirent *entry = readdir(proc)) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string command;
        std::getline(comm, command);
        if (command == name)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Checks per second of `checks` testsaslauthd runs, one process each; 0 when
// any answer was not OK.
double perProcess(const std::string &socket, int checks)
{
    const double start = monotonicSeconds();
    for (int i = 0; i < checks; ++i)
        if (testsaslauthd(socket, "alice", "example.com", "secret") != "0 0: OK \"Success.\"")
            return 0;
    return checks / (monotonicSeconds() - start);
}

// Checks per second of one testsaslauthd process repeating the check.
double repeated(const std::string &socket, int checks)
{
    const double start = monotonicSeconds();
    const Run run = runProgram({"/usr/sbin/testsaslauthd", "-f", socket, "-u", "alice", "-r", "example.com", "-p",
                                "secret", "-s", "smtp", "-R", std::to_string(checks)});
    const double seconds = monotonicSeconds() - start;
    // One answer line per check.
    size_t ok = 0;
    for (size_t at = run.out.find("OK \"Success.\""); at != std::string::npos; at = run.out.find("OK", at + 1))
        ++ok;
    if (run.status != 0 || ok != static_cast<size_t>(checks)) {
        std::fprintf(stderr, "repeated run failed (status %d, %zu OK):\n%s\n", run.status, ok,
                     run.out.substr(0, 400).c_str());
        return 0;
    }
    return checks / seconds;
}

// "VmRSS a kB, VmHWM b kB, Pss c kB, private d kB" of a process; the
// private part (pages no other process maps) is what the process alone
// costs, the shared library pages being counted in every process's RSS.
std::string memory(pid_t pid)
{
    long pss = 0;
    long own = 0;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.compare(0, 4, "Pss:") == 0)
            pss = std::atol(line.c_str() + 4);
        else if (line.compare(0, 14, "Private_Clean:") == 0 || line.compare(0, 14, "Private_Dirty:") == 0)
            own += std::atol(line.c_str() + 14);
    }
    return "VmRSS " + std::to_string(statusKb(pid, "VmRSS:")) + " kB, VmHWM " + std::to_string(statusKb(pid, "VmHWM:")) +
           " kB, Pss " + std::to_string(pss) + " kB, private " + std::to_string(own) + " kB";
}

struct Figures {
    double ours = 0;
    double debian = 0;
};

void print(const char *what, const Figures &f)
{
    std::printf("%-34s ours %8.0f/s   Debian %8.0f/s   ratio %.2f\n", what, f.ours, f.debian,
                f.debian > 0 ? f.ours / f.debian : 0.0);
}

}  // namespace

int main(int argc, char **argv)
{
    if (std::getenv("HALVO_SANDBOX") == nullptr) {
        std::fprintf(stderr, "run inside tests/sandbox/run\n");
        return 2;
    }
    const int checks = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = 5;

    seedDatabase();
    Daemon ours(HALVO_SASLAUTHD, {"status=5", "listen=6", "dbpath=" + kSpoolDb}, kOurSocket);

    // Debian's daemon as its package runs it (five processes), with sasldb.
    mkdir(kDebianDirectory.c_str(), 0755);
    Run made = runProgram({"/bin/sh", "-c", "echo secret | /usr/sbin/saslpasswd2 -p -c -u example.com alice"});
    if (made.status != 0) {
        std::fprintf(stderr, "saslpasswd2 failed: %s\n", made.out.c_str());
        return 1;
    }
    made = runProgram({"/usr/sbin/saslauthd", "-a", "sasldb", "-m", kDebianDirectory, "-n", "5"});
    if (made.status != 0 || !waitFor([] { return connectTo(kDebianSocket) >= 0; })) {
        std::fprintf(stderr, "Debian's saslauthd did not start: %s\n", made.out.c_str());
        return 1;
    }
    struct StopDebian {
        ~StopDebian()
        {
            for (pid_t pid : processesNamed("saslauthd"))
                kill(pid, SIGTERM);
        }
    } stopDebian;

    Figures single;
    Figures repeat;
    for (int round = 0; round < rounds; ++round) {
        single.ours += perProcess(kOurSocket, checks / 10) / rounds;
        single.debian += perProcess(kDebianSocket, checks / 10) / rounds;
        repeat.ours += repeated(kOurSocket, checks) / rounds;
        repeat.debian += repeated(kDebianSocket, checks) / rounds;
    }
    std::printf("%d rounds; %d checks per round with one process each, %d repeated in one process\n", rounds,
                checks / 10, checks);
    print("testsaslauthd, one process each", single);
    print("testsaslauthd -R (one process)", repeat);

    std::printf("halvo_saslauthd   pid %d: %s\n", ours.pid(), memory(ours.pid()).c_str());
    long debianTotal = 0;
    for (pid_t pid : processesNamed("saslauthd")) {
        const long rss = statusKb(pid, "VmRSS:");
        debianTotal += rss;
        std::printf("Debian saslauthd  pid %d: %s\n", pid, memory(pid).c_str());
    }
    std::printf("Debian saslauthd  all processes: VmRSS %ld kB\n", debianTotal);

    // The refusals of ours, as an attacker times them: an unknown user and
    // an enciphered password are refused after as much work as a crypt()
    // row (which a test checks by counting the hashes). Medians of many
    // answers, the requests taken in turn so that the load of the machine
    // falls on all alike; a ratio near 1 is expected (an unknown user cost
    // a tenth once).
    const std::vector<std::pair<const char *, std::string>> refusals = {
        {"crypt() row, wrong password", request("bob", "wrong")},
        {"unknown user", request("nobody", "wrong")},
        {"enciphered password, wrong", request("alice", "wrong")},
    };
    std::vector<std::vector<double>> times(refusals.size());
    for (int round = 0; round < 201; ++round)
        for (size_t i = 0; i < refusals.size(); ++i) {
            const double begin = monotonicSeconds();
            if (ask(kOurSocket, refusals[i].second) != noReply()) {
                std::fprintf(stderr, "%s was not refused\n", refusals[i].first);
                return 1;
            }
            times[i].push_back(monotonicSeconds() - begin);
        }
    for (std::vector<double> &answers : times)
        std::sort(answers.begin(), answers.end());
    const double crypted = times[0][times[0].size() / 2];
    for (size_t i = 0; i < refusals.size(); ++i) {
        const double median = times[i][times[i].size() / 2];
        std::printf("refusal, %-28s median %7.3f ms   against a crypt() row %.2f\n", refusals[i].first,
                    median * 1000, median / crypted);
    }

    // Refusals while another session holds passwd.db locked: each check
    // waits the bound (a second) and no longer.
    {
        LockingSession session(kSpoolDb);
        if (!sasl_test::waitUntilBusy(kSpoolDb)) {
            std::fprintf(stderr, "the sqlite3 session took no lock\n");
            return 1;
        }
        std::vector<double> locked;
        for (int i = 0; i < 5; ++i) {
            const double begin = monotonicSeconds();
            if (ask(kOurSocket, request("alice", "secret")) != noReply()) {
                std::fprintf(stderr, "a check of the locked database was not refused\n");
                return 1;
            }
            locked.push_back(monotonicSeconds() - begin);
        }
        std::sort(locked.begin(), locked.end());
        std::printf("refusal, locked database             median %7.3f ms   longest %7.3f ms\n",
                    locked[locked.size() / 2] * 1000, locked.back() * 1000);
    }

    // Ours alone on a large database: what the connection it keeps caches
    // must stay bounded while many different users are checked.
    const int users = 20000;
    const int distinct = 5000;
    const std::string grown = authdb_test::exec(
        kSpoolDb, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(users) +
                      ") INSERT INTO users (dom_id, name, userPassword, status) SELECT u.dom_id, 'user' || n.i, "
                      "u.userPassword, 0 FROM n, users u WHERE u.name = 'alice'");
    if (!grown.empty()) {
        std::fprintf(stderr, "cannot add the users: %s\n", grown.c_str());
        return 1;
    }
    const double start = monotonicSeconds();
    for (int i = 0; i < distinct; ++i) {
        const std::string user = "user" + std::to_string(1 + (i * 7919) % users);
        if (ask(kOurSocket, request(user, "secret")) != okReply()) {
            std::fprintf(stderr, "%s was refused\n", user.c_str());
            return 1;
        }
    }
    std::printf("%d users, %d different ones checked (our client): ours %.0f/s\n", users, distinct,
                distinct / (monotonicSeconds() - start));
    std::printf("halvo_saslauthd   pid %d: %s\n", ours.pid(), memory(ours.pid()).c_str());
    return 0;
}
