// "--add-mailbox" of mxadm for one new mailname, on a server that holds 10
// mailnames in 1 domain and on one that holds 100 000 mailnames in 10 000
// domains (10 a domain, each domain with one alias domain): the virtual,
// vmailbox and virtual_domains tables, passwd.db with every mailname under
// its domain and its alias domain, and the mail trees. The domain data comes
// as stdin lines (--use-stdin-instead-db), so no panel database is asked.
//
// Both servers are built on the sandbox's tmpfs (/run) and take turns at the
// fixed paths through bind mounts, one round each in turn, so that the load
// of the machine falls on both alike. Per round a new mailname gets its mail
// tree (the library's createMailbox, not timed), then the whole mxadm run is
// timed; the command's steps (the .qmail change, the password enciphered and
// stored under the domain and under its alias) are also timed one by one in
// this process on a second new mailname. Medians of the rounds are printed.
// Run it inside the sandbox:
//   tests/sandbox/run -- BUILD/tools/mxadm/mxadm_add_mailbox_benchmark [rounds]

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "foundation/process/Pipe.h"
#include "mail/MailStorage.h"
#include "mail/MailnameQmail.h"
#include "mail/authdb/auth_db.h"
#include "tests/support/ProgramRun.h"

namespace {

namespace fs = std::filesystem;

const std::string kMapDir = "/var/spool/postfix/halvo";
const std::string kMailRoot = "/var/qmail/mailnames";
const int kMailnamesPerDomain = 10;

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double timed(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return seconds(std::chrono::steady_clock::now() - start);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string domainName(int index) { return "d" + std::to_string(index) + ".example"; }
std::string aliasName(int index) { return "a" + std::to_string(index) + ".example"; }
std::string mailname(int index) { return "user" + std::to_string(index); }

[[noreturn]] void fail(const std::string& what) {
    fprintf(stderr, "benchmark: %s\n", what.c_str());
    exit(1);
}

void makeDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0)
        fail("mkdir " + path + ": " + strerror(errno));
}

void run(const std::string& program, const std::vector<std::string>& arguments) {
    const halvo::testing::ProgramRun result = halvo::testing::runProgram(program, arguments);
    if (result.status != 0)
        fail(program + " failed: " + result.err);
}

void sql(sqlite3* database, const char* statement) {
    char* message = nullptr;
    if (sqlite3_exec(database, statement, nullptr, nullptr, &message) != SQLITE_OK)
        fail(std::string("sqlite: ") + (message ? message : "failed"));
}

// A server's state on the tmpfs, bound at the fixed paths while it is in
// use.
class ServerState {
public:
    explicit ServerState(const std::string& name) : root_("/run/add-mailbox-benchmark/" + name) {
        fs::create_directories(root_ + "/maps");
        fs::create_directories(root_ + "/mailnames");
    }
    void bind() const {
        if (mount((root_ + "/maps").c_str(), kMapDir.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount((root_ + "/mailnames").c_str(), kMailRoot.c_str(), nullptr, MS_BIND, nullptr) != 0)
            fail("bind mount of " + root_ + ": " + strerror(errno));
    }
    void unbind() const {
        if (umount(kMailRoot.c_str()) != 0 || umount(kMapDir.c_str()) != 0)
            fail("umount: " + std::string(strerror(errno)));
    }

private:
    std::string root_;
};

// The tables, passwd.db and the trees of a server of `domains` domains, at
// the fixed paths.
void buildServer(int domains) {

    {
        std::ofstream virtualDomains(kMapDir + "/virtual_domains");
        std::ofstream virtualTable(kMapDir + "/virtual");
        std::ofstream vmailbox(kMapDir + "/vmailbox");
        for (int d = 0; d < domains; ++d) {
            const std::string domain = domainName(d), alias = aliasName(d);
            virtualDomains << domain << "\t" << domain << "/\n";
            virtualTable << alias << "\t1\n";
            for (int m = 0; m < kMailnamesPerDomain; ++m) {
                const std::string name = mailname(m), address = name + "@" + domain;
                virtualTable << address << "\t" << address << "\n" << name << "@" << alias << "\t" << address << "\n";
                vmailbox << address << "\t" << domain << "/" << name << "/Maildir/\n";
            }
        }
    }
    for (const char* table : {"virtual_domains", "virtual", "vmailbox"})
        run("/usr/sbin/postmap", {"hash:" + kMapDir + "/" + table});

    if (auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL) != 0)
        fail("auth_db_create failed");
    sqlite3* database = nullptr;
    if (sqlite3_open((kMapDir + "/passwd.db").c_str(), &database) != SQLITE_OK)
        fail("open passwd.db");
    sql(database, "BEGIN");
    sqlite3_stmt* addDomain = nullptr;
    sqlite3_stmt* addUser = nullptr;
    sqlite3_prepare_v2(database, "INSERT INTO domains (name, status) VALUES (?, 0)", -1, &addDomain, nullptr);
    sqlite3_prepare_v2(database, "INSERT INTO users (dom_id, name, cmusaslsecretPLAIN, status) VALUES (?, ?, ?, 0)",
                       -1, &addUser, nullptr);
    for (int d = 0; d < domains; ++d) {
        for (const std::string& domain : {domainName(d), aliasName(d)}) {
            sqlite3_bind_text(addDomain, 1, domain.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(addDomain) != SQLITE_DONE)
                fail("insert domain");
            sqlite3_reset(addDomain);
            const sqlite3_int64 id = sqlite3_last_insert_rowid(database);
            for (int m = 0; m < kMailnamesPerDomain; ++m) {
                sqlite3_bind_int64(addUser, 1, id);
                sqlite3_bind_text(addUser, 2, mailname(m).c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(addUser, 3, "$1$abcdefgh$0123456789abcdefghijkl", -1, SQLITE_STATIC);
                if (sqlite3_step(addUser) != SQLITE_DONE)
                    fail("insert user");
                sqlite3_reset(addUser);
            }
        }
    }
    sqlite3_finalize(addDomain);
    sqlite3_finalize(addUser);
    sql(database, "COMMIT");
    sqlite3_close(database);

    for (int d = 0; d < domains; ++d) {
        const std::string domainDir = kMailRoot + "/" + domainName(d);
        makeDir(domainDir);
        for (int m = 0; m < kMailnamesPerDomain; ++m) {
            const std::string dir = domainDir + "/" + mailname(m);
            for (const char* below : {"", "/Maildir", "/Maildir/tmp", "/Maildir/new", "/Maildir/cur",
                                      "/Maildir/.Spam", "/Maildir/.Spam/tmp", "/Maildir/.Spam/new",
                                      "/Maildir/.Spam/cur", "/@attachments"})
                makeDir(dir + below);
            std::ofstream(dir + "/.qmail") << "| true\n| /usr/bin/deliverquota ./Maildir\n";
        }
    }
}

// The medians of one server.
struct Figures {
    std::vector<double> command, qmail, passwords, cipher, row;
};

// One round of "--add-mailbox" for new mailnames of the domain in the
// middle, on the server bound at the fixed paths.
void measureRound(int domains, int round, Figures& figures) {
    const int middle = domains / 2;
    const std::string domain = domainName(middle), alias = aliasName(middle);
    const std::string input =
        "domain: " + domain + ";\nmailbox_list: ;\nmail_aliases: ;\ndom_aliases: " + alias + ";\n";
    const std::string name = "new" + std::to_string(round);
    halvo::mail::createMailbox(halvo::mail::getMailUser(), domain, name);
    setenv("OXA_PASSWORD", "Secret-1", 1);
    halvo::testing::ProgramRun result;
    figures.command.push_back(timed([&] {
        result = halvo::testing::runProgram(
            HALVO_MXADM,
            {"--add-mailbox", "--use-stdin-instead-db", "--domain-name=" + domain, "--mailname=" + name},
            input);
    }));
    unsetenv("OXA_PASSWORD");
    if (result.status != 0)
        fail("mxadm --add-mailbox failed: " + result.err);

    const std::string other = "step" + std::to_string(round);
    halvo::mail::createMailbox(halvo::mail::getMailUser(), domain, other);
    figures.qmail.push_back(timed([&] { halvo::mail::postfix::addMailbox(domain, other); }));
    figures.passwords.push_back(timed([&] {
        if (auth_db_update_user(other.c_str(), domain.c_str(), "Secret-1", 0) != 0 ||
            auth_db_update_user(other.c_str(), alias.c_str(), "Secret-1", 0) != 0)
            fail("auth_db_update_user failed");
    }));
    figures.cipher.push_back(timed([&] {
        free(auth_db_crypt_password("Secret-1", 1, other.c_str(), domain.c_str()));
    }));
    figures.row.push_back(timed([&] {
        if (auth_db_add_user(("row" + std::to_string(round)).c_str(), domain.c_str(),
                             "$1$abcdefgh$0123456789abcdefghijkl", AUTH_USER_CRYPTED) != 0)
            fail("auth_db_add_user failed");
    }));
}

}  // namespace

int main(int argc, char** argv) {
    if (getenv("HALVO_SANDBOX") == nullptr)
        fail("run it inside tests/sandbox/run");
    const int rounds = argc > 1 ? atoi(argv[1]) : 31;
    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    const int sizes[2] = {1, 10000};
    const ServerState states[2] = {ServerState("small"), ServerState("big")};
    for (int i = 0; i < 2; ++i) {
        states[i].bind();
        const double build = timed([&] { buildServer(sizes[i]); });
        printf("%6d mailnames in %5d domains built in %.1f s\n", sizes[i] * kMailnamesPerDomain, sizes[i], build);
        states[i].unbind();
    }
    Figures figures[2];
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {
            states[i].bind();
            measureRound(sizes[i], round, figures[i]);
            states[i].unbind();
        }
    }
    for (int i = 0; i < 2; ++i)
        printf("%6d mailnames: mxadm --add-mailbox %.2f ms; in process: .qmail %.3f ms, password stored under "
               "domain and alias %.3f ms (of which one enciphering %.3f ms, one row %.3f ms); medians of %d\n",
               sizes[i] * kMailnamesPerDomain, median(figures[i].command) * 1000, median(figures[i].qmail) * 1000,
               median(figures[i].passwords) * 1000, median(figures[i].cipher) * 1000,
               median(figures[i].row) * 1000, rounds);
    printf("ratio big/small: command %.2f, .qmail %.2f, passwords %.2f, enciphering %.2f, row %.2f\n",
           median(figures[1].command) / median(figures[0].command),
           median(figures[1].qmail) / median(figures[0].qmail),
           median(figures[1].passwords) / median(figures[0].passwords),
           median(figures[1].cipher) / median(figures[0].cipher), median(figures[1].row) / median(figures[0].row));
    return 0;
}
