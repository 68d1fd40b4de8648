// halvo_saslauthd in the sandbox, started as the Postfix master starts it
// (listening socket on 6, status pipe on 5): the answers of the real
// testsaslauthd for every kind of stored password and refusal, requests in
// pieces and with long or empty fields, clients that close early or never
// read, many clients at once, the ends on the status pipe and on signals, the
// start-up failures with their syslog lines, the change of root and of user,
// a missing key, and a client descriptor past the watched sets.

#include <pwd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include "sasl/saslauthd/tests/saslauthd_support.h"

namespace {

using namespace saslauthd_test;

const std::string kProgram = HALVO_SASLAUTHD;
const std::string kSocket = "/tmp/halvo-saslauthd.sock";
const std::vector<std::string> kMasterWords = {"status=5", "listen=6", "dbpath=" + kSpoolDb};

// The priorities as the catcher shows them (LOG_MAIL is 16).
const std::string kCrit = "<18>";
const std::string kWarning = "<20>";
const std::string kInfo = "<22>";

class SaslauthdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(nullptr, std::getenv("HALVO_SANDBOX")) << "run inside tests/sandbox/run --syslog";
        ASSERT_EQ(0, access("/dev/log", W_OK)) << "run inside tests/sandbox/run --syslog";
        seedDatabase();
    }

    std::unique_ptr<Daemon> start(const std::vector<std::string> &words = kMasterWords, int fillBelow = 0,
                                  rlim_t descriptorLimit = 0)
    {
        auto daemon = std::make_unique<Daemon>(kProgram, words, kSocket, fillBelow, descriptorLimit);
        EXPECT_GT(daemon->pid(), 0);
        return daemon;
    }
};

// ---------------------------------------------------- the real client --

struct CheckCase {
    std::string title;
    std::string user;
    std::string realm;
    std::string password;
    std::string answer;  // testsaslauthd's exit status and line
    std::string warning;  // the failed-attempt warning, or ""
};

const std::string kOk = "0 0: OK \"Success.\"";
const std::string kNo = "255 0: NO \"authentication failed\"";

std::string failedAttempt(const std::string &address, size_t length)
{
    return kWarning + "failed mail authenticatication attempt for user '" + address +
           "' (password len=" + std::to_string(length) + ")";
}

TEST_F(SaslauthdTest, RealClientGetsOkOnlyForTheRightPasswordOfAnEnabledUser)
{
    std::string storedStale = authdb_test::rows(kSpoolDb, "SELECT userPassword FROM users WHERE name = 'stale'");
    ASSERT_EQ('\n', storedStale.back()) << storedStale;
    storedStale.pop_back();
    const std::vector<CheckCase> cases = {
        {"enciphered password, right", "alice", "example.com", "secret", kOk, ""},
        {"names are matched in lower case", "Alice", "EXAMPLE.com", "secret", kOk, ""},
        {"enciphered password, wrong", "alice", "example.com", "Secret", kNo,
         failedAttempt("alice@example.com", 6)},
        {"crypt() row, right", "bob", "example.com", "hunter2", kOk, ""},
        {"crypt() row, wrong", "bob", "example.com", "hunter", kNo, failedAttempt("bob@example.com", 6)},
        {"disabled user, right password", "carol", "example.com", "secret", kNo,
         failedAttempt("carol@example.com", 6)},
        {"disabled domain, right password", "dave", "disabled.test", "secret", kNo,
         failedAttempt("dave@disabled.test", 6)},
        {"unknown user", "nobody", "example.com", "secret", kNo, failedAttempt("nobody@example.com", 6)},
        {"unknown domain", "alice", "example.org", "secret", kNo, failedAttempt("alice@example.org", 6)},
        {"legacy plain value, right", "legacy", "example.com", "oldplain", kOk, ""},
        {"legacy plain value, wrong", "legacy", "example.com", "oldplai", kNo,
         failedAttempt("legacy@example.com", 7)},
        // The stored text is no password: answered without a comparison.
        {"enciphered value that does not decipher, given as typed", "stale", "example.com", storedStale, kNo, ""},
    };
    auto daemon = start();
    std::vector<std::string> expectedWarnings;
    for (const CheckCase &c : cases) {
        EXPECT_EQ(c.answer, testsaslauthd(kSocket, c.user, c.realm, c.password)) << c.title;
        if (!c.warning.empty())
            expectedWarnings.push_back(c.warning);
    }
    EXPECT_TRUE(waitFor([&] { return linesWith(daemon->pid(), "failed mail").size() >= expectedWarnings.size(); }));
    EXPECT_EQ(expectedWarnings, linesWith(daemon->pid(), "failed mail"));
    EXPECT_TRUE(daemon->running());
}

TEST_F(SaslauthdTest, EachCheckSeesTheDatabaseAndKeyAsTheyAreNow)
{
    auto daemon = start();
    const struct {
        std::string title;
        std::function<void()> change;
        std::string user;
        std::string password;
        std::string answer;
    } steps[] = {
        {"before any change", [] {}, "alice", "secret", kOk},
        {"a disabled user enabled",
         [] { ASSERT_EQ("", authdb_test::exec(kSpoolDb, "UPDATE users SET status = 0 WHERE name = 'carol'")); },
         "carol", "secret", kOk},
        {"and disabled again",
         [] { ASSERT_EQ("", authdb_test::exec(kSpoolDb, "UPDATE users SET status = 1 WHERE name = 'carol'")); },
         "carol", "secret", kNo},
        {"a new password", [] { ASSERT_EQ(0, auth_db_set_user_password("alice", "example.com", "changed", 0)); },
         "alice", "changed", kOk},
        {"the old one", [] {}, "alice", "secret", kNo},
        {"a new database with a new key",
         [] {
             ASSERT_EQ(0, auth_db_create(AUTH_DB_LOCATION_POSTFIX_SPOOL));
             ASSERT_EQ(0, auth_db_set_user_password("alice", "example.com", "fresh", 0));
         },
         "alice", "fresh", kOk},
        {"a user of the old database", [] {}, "bob", "hunter2", kNo},
    };
    for (const auto &step : steps) {
        step.change();
        EXPECT_EQ(step.answer, testsaslauthd(kSocket, step.user, "example.com", step.password)) << step.title;
    }
    EXPECT_TRUE(daemon->running());
    // The other cases read the seeded users.
    seedDatabase();
}

// ------------------------------------------------------- our own client --

struct WireCase {
    std::string title;
    std::string data;
    size_t piece;  // bytes per send, 0 for all at once
    std::string reply;
};

TEST_F(SaslauthdTest, RequestsArriveInAnyPiecesAndFieldsOfAnyLength)
{
    const std::string longText(65535, 'x');
    const std::vector<WireCase> cases = {
        {"one packet", request("alice", "secret"), 0, okReply()},
        {"byte by byte", request("alice", "secret"), 1, okReply()},
        {"byte by byte, wrong password", request("alice", "secreT"), 1, noReply()},
        {"three bytes at a time across the length headers", request("bob", "hunter2"), 3, okReply()},
        {"a 65535-byte service field is read whole", request("alice", "secret", longText), 0, okReply()},
        {"a 65535-byte password field is read whole", request("alice", longText), 0, noReply()},
        {"a 65535-byte realm", request("alice", "secret", "smtp", longText), 1000, noReply()},
        {"empty service", request("alice", "secret", ""), 0, okReply()},
        {"empty realm is an invalid address", request("alice", "secret", "smtp", ""), 0, noReply()},
        {"all fields empty", request("", "", "", ""), 0, noReply()},
        {"a login with an at sign names another domain", request("alice@example.com", "secret"), 0, noReply()},
        {"bytes after the realm are ignored", request("alice", "secret") + "trailing junk", 0, okReply()},
    };
    auto daemon = start();
    for (const WireCase &c : cases)
        EXPECT_EQ(c.reply, ask(kSocket, c.data, c.piece)) << c.title;
    EXPECT_TRUE(waitForLine(daemon->pid(), failedAttempt("alice@example.com", 65535)));
    EXPECT_TRUE(waitForLine(daemon->pid(), failedAttempt("alice@example.com@example.com", 6)));
    // The empty realm is refused before any lookup: no failed-attempt line.
    EXPECT_EQ(std::vector<std::string>{}, linesWith(daemon->pid(), "for user 'alice@'"));
    EXPECT_TRUE(daemon->running());
}

TEST_F(SaslauthdTest, ClientsThatLeaveEarlyAreDroppedAndOthersStillServed)
{
    auto daemon = start();
    const std::string full = request("alice", "secret");
    const std::string upToPassword = field("alice") + field("secret");

    // Closes after the password field: no reply, a warning.
    int early = connectTo(kSocket);
    ASSERT_TRUE(sendAll(early, upToPassword));
    shutdown(early, SHUT_WR);
    EXPECT_EQ("", readToEnd(early));
    close(early);
    EXPECT_TRUE(waitForLine(daemon->pid(), kWarning + "client unexpected error: client unexpectedly closed connection"));

    // Connects and closes at once.
    close(connectTo(kSocket));

    // Sends the whole request and goes without reading the reply: the reply
    // must not end the daemon (SIGPIPE).
    for (int round = 0; round < 20; ++round) {
        const int gone = connectTo(kSocket);
        ASSERT_TRUE(sendAll(gone, full));
        close(gone);
    }
    EXPECT_EQ(okReply(), ask(kSocket, full));
    EXPECT_TRUE(daemon->running());
}

TEST_F(SaslauthdTest, ManyClientsAtOnceEachGetTheirOwnAnswer)
{
    auto daemon = start();
    constexpr int kClients = 300;
    std::vector<int> sockets;
    std::vector<std::string> requests;
    for (int i = 0; i < kClients; ++i) {
        sockets.push_back(connectTo(kSocket));
        ASSERT_GE(sockets.back(), 0) << i;
        // Every third client gives a wrong password.
        requests.push_back(i % 3 == 2 ? request("bob", "wrong" + std::to_string(i)) : request("bob", "hunter2"));
    }
    // Interleaved: every client sends the first half, then all the rest.
    for (int i = 0; i < kClients; ++i)
        ASSERT_TRUE(sendAll(sockets[i], requests[i].substr(0, 7)));
    for (int i = kClients - 1; i >= 0; --i)
        ASSERT_TRUE(sendAll(sockets[i], requests[i].substr(7)));
    int right = 0;
    for (int i = 0; i < kClients; ++i) {
        const std::string reply = readToEnd(sockets[i]);
        EXPECT_EQ(i % 3 == 2 ? noReply() : okReply(), reply) << "client " << i;
        right += reply == (i % 3 == 2 ? noReply() : okReply());
        close(sockets[i]);
    }
    EXPECT_EQ(kClients, right);
    EXPECT_TRUE(daemon->running());
}

TEST_F(SaslauthdTest, APasswordFieldWithAZeroByteMatchesNoStoredPassword)
{
    const std::vector<WireCase> cases = {
        {"the right password alone", request("alice", "secret"), 0, okReply()},
        {"enciphered password, junk after a zero byte", request("alice", std::string("secret\0junk", 11)), 0,
         noReply()},
        {"enciphered password, a zero byte at the end", request("alice", std::string("secret\0", 7)), 0, noReply()},
        {"crypt() row, junk after a zero byte", request("bob", std::string("hunter2\0x", 9)), 0, noReply()},
        {"legacy plain value, a zero byte at the end", request("legacy", std::string("oldplain\0", 9)), 0,
         noReply()},
    };
    auto daemon = start();
    for (const WireCase &c : cases)
        EXPECT_EQ(c.reply, ask(kSocket, c.data, c.piece)) << c.title;
    const std::vector<std::string> warnings = {
        failedAttempt("alice@example.com", 11), failedAttempt("alice@example.com", 7),
        failedAttempt("bob@example.com", 9), failedAttempt("legacy@example.com", 9)};
    EXPECT_TRUE(waitFor([&] { return linesWith(daemon->pid(), "failed mail").size() >= warnings.size(); }));
    EXPECT_EQ(warnings, linesWith(daemon->pid(), "failed mail"));
}

// ------------------------------------------------ what a refusal costs --

// The hash methods of the daemon's crypt() calls, one line each, counted by
// the recorder preloaded in front of libcrypt.
class CryptRecord {
public:
    CryptRecord() { unlink(kPath); }
    ~CryptRecord() { unlink(kPath); }

    static constexpr const char *kPath = "/tmp/halvo-saslauthd-crypt.record";

    // The lines since the previous call.
    std::string take()
    {
        std::ifstream file(kPath);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        unlink(kPath);
        return text;
    }
};

// The refusals cost alike, counted rather than timed: one hash each, of the
// method and rounds of a crypt() row's (the default rounds of the hashes
// the panel hands in), whether the user is known or not. Their times are
// in saslauthd_benchmark.
TEST_F(SaslauthdTest, EveryRefusalCostsOneCryptWhateverTheUser)
{
    const std::string oneHash = "$6$\n";
    const std::vector<WireCase> cases = {
        // Only a right password may be answered without a hash.
        {"enciphered password, right", request("alice", "secret"), 0, okReply()},
        {"enciphered password, wrong", request("alice", "Secret"), 0, noReply()},
        {"crypt() row, right", request("bob", "hunter2"), 0, okReply()},
        {"crypt() row, wrong", request("bob", "hunter"), 0, noReply()},
        {"unknown user", request("nobody", "secret"), 0, noReply()},
        {"unknown domain", request("alice", "secret", "smtp", "example.org"), 0, noReply()},
        {"disabled user, right password", request("carol", "secret"), 0, noReply()},
        {"disabled domain, right password", request("dave", "secret", "smtp", "disabled.test"), 0, noReply()},
        {"legacy plain value, wrong", request("legacy", "oldplai"), 0, noReply()},
        {"enciphered value that does not decipher", request("stale", "x"), 0, noReply()},
        {"empty realm", request("alice", "secret", "smtp", ""), 0, noReply()},
    };
    const std::vector<std::string> hashes = {"", oneHash, oneHash, oneHash, oneHash, oneHash,
                                             oneHash, oneHash, oneHash, oneHash, oneHash};
    CryptRecord record;
    setenv("LD_PRELOAD", HALVO_CRYPT_RECORDER, 1);
    setenv("HALVO_CRYPT_RECORD", CryptRecord::kPath, 1);
    auto daemon = start();
    unsetenv("LD_PRELOAD");
    unsetenv("HALVO_CRYPT_RECORD");
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].reply, ask(kSocket, cases[i].data)) << cases[i].title;
        // Written before the reply.
        EXPECT_EQ(hashes[i], record.take()) << cases[i].title;
    }
}

// --------------------------------------------------- a locked database --

TEST_F(SaslauthdTest, ALockedDatabaseIsRefusedWithinTheBoundWhileSignalsAreServed)
{
    auto daemon = start();
    // The connection the daemon keeps is open before the lock is taken.
    ASSERT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
    LockingSession session(kSpoolDb);
    ASSERT_TRUE(sasl_test::waitUntilBusy(kSpoolDb)) << "the sqlite3 session took no lock";

    // Each check waits a second at most and is refused while the lock is
    // held (until session.release() below): a check that waited for the
    // lock would leave our client without an answer (its 15 s receive
    // limit). The times are in saslauthd_benchmark.
    const std::vector<WireCase> cases = {
        {"enciphered password", request("alice", "secret"), 0, noReply()},
        {"crypt() row", request("bob", "hunter2"), 0, noReply()},
        {"unknown user", request("nobody", "secret"), 0, noReply()},
    };
    for (const WireCase &c : cases)
        EXPECT_EQ(c.reply, ask(kSocket, c.data)) << c.title;
    EXPECT_TRUE(waitFor([&] {
        return linesWith(daemon->pid(), "database is locked").size() >= cases.size();
    })) << "the reason is logged for every refusal";
    EXPECT_TRUE(daemon->running());

    // Many clients wait for the locked database at once: SIGTERM still ends
    // the daemon within a few bounds, not after one bound per client (20
    // seconds, beyond the wait for its end).
    std::vector<int> waiting;
    for (int i = 0; i < 20; ++i) {
        waiting.push_back(connectTo(kSocket));
        ASSERT_GE(waiting.back(), 0);
        ASSERT_TRUE(sendAll(waiting.back(), request("alice", "secret")));
    }
    ASSERT_EQ(0, kill(daemon->pid(), SIGTERM));
    EXPECT_EQ(0, daemon->waitExit(10));
    for (const int descriptor : waiting)
        close(descriptor);

    // Once the lock is gone, the checks succeed again.
    session.release();
    auto again = start();
    EXPECT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
}

TEST_F(SaslauthdTest, ALockReleasedWhileACheckWaitsIsAnsweredFromTheDatabase)
{
    auto daemon = start();
    LockingSession session(kSpoolDb);
    ASSERT_TRUE(sasl_test::waitUntilBusy(kSpoolDb));
    // Refused while locked, answered once the lock is gone: the connection
    // the refusal dropped is opened anew.
    EXPECT_EQ(noReply(), ask(kSocket, request("alice", "secret")));
    session.release();
    EXPECT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
    EXPECT_EQ(okReply(), ask(kSocket, request("bob", "hunter2")));
}

// ------------------------------------------------ a full descriptor table --

TEST_F(SaslauthdTest, AFullDescriptorTableMakesRoomAndTheDaemonGoesOn)
{
#if defined(HALVO_SANITIZED_BUILD)
    // UBSan's vptr check opens a pipe to probe memory; with the descriptor
    // table full it cannot, and reports every virtual call as invalid.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own, which this test uses up";
#endif
    // 64 descriptors for the daemon, 150 idle clients: accept() runs out
    // of descriptors again and again.
    auto daemon = start(kMasterWords, 0, 64);
    const std::vector<int> idle = connectIdleClients(kSocket, 150);
    EXPECT_EQ(150u, idle.size());
    EXPECT_TRUE(waitFor([&] { return !linesWith(daemon->pid(), "closed to make room").empty(); }, 60));
    // A real client among them is answered, from the database and its key.
    EXPECT_EQ(kOk, testsaslauthd(kSocket, "alice", "example.com", "secret"));
    EXPECT_EQ(kOk, testsaslauthd(kSocket, "bob", "example.com", "hunter2"));
    EXPECT_EQ(kNo, testsaslauthd(kSocket, "alice", "example.com", "wrong"));
    EXPECT_TRUE(daemon->running());
    EXPECT_EQ(std::vector<std::string>{}, linesWith(daemon->pid(), "server fatal error"));
    for (const int descriptor : idle)
        close(descriptor);
}

// ----------------------------------------------------------------- ends --

TEST_F(SaslauthdTest, EndsWhenTheMasterClosesTheStatusPipe)
{
    auto daemon = start();
    EXPECT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
    daemon->closeStatus();
    EXPECT_EQ(0, daemon->waitExit(10));
    EXPECT_TRUE(waitForLine(daemon->pid(), kInfo + "master status fd activity, exiting"));
}

TEST_F(SaslauthdTest, AStatusDescriptorThatIsNotOpenEndsInOrderAsAFailedWait)
{
    auto daemon = start({"status=9", "listen=6", "dbpath=" + kSpoolDb});
    EXPECT_EQ(0, daemon->waitExit(10));
    EXPECT_TRUE(waitForLine(daemon->pid(), "<19>select failed: Bad file descriptor"));
}

TEST_F(SaslauthdTest, EndsInOrderOnSigtermAndSigint)
{
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        auto daemon = start();
        // A client in the middle of its request does not hold the end up.
        const int waiting = connectTo(kSocket);
        ASSERT_TRUE(sendAll(waiting, field("alice")));
        EXPECT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
        ASSERT_EQ(0, kill(daemon->pid(), signalNumber));
        EXPECT_EQ(0, daemon->waitExit(10)) << strsignal(signalNumber);
        EXPECT_EQ("", readToEnd(waiting)) << "the waiting client is closed";
        close(waiting);
        EXPECT_TRUE(waitForLine(daemon->pid(), kInfo + "termination signal fd activity, exiting"));
    }
}

// ----------------------------------------------------- the command line --

struct StartCase {
    std::string title;
    std::vector<std::string> words;
    std::string transcript;
};

TEST_F(SaslauthdTest, BadCommandLinesEndWithAFatalLineAndStatusOne)
{
    const std::string missing = "status=<num>, listen=<num>, and dbpath=<path> must be specified";
    const std::string keyPath = "/var/spool/postfix/halvo/passwd_db_key";
    auto summary = [&](const std::string &listen, const std::string &status, const std::string &db,
                       const std::string &key) {
        return kInfo + "listen=" + listen + ", status=" + status + ", dbpath='" + db + "', keypath='" + key +
               "', chroot=0, unprivileged=0\n";
    };
    const std::vector<StartCase> cases = {
        {"no arguments", {}, "[exit 1]\n" + summary("-1", "-1", "", "") + kCrit + "server fatal error: " + missing + "\n"},
        {"no dbpath", {"status=5", "listen=6"},
         "[exit 1]\n" + summary("6", "5", "", "") + kCrit + "server fatal error: " + missing + "\n"},
        {"empty dbpath", {"status=5", "listen=6", "dbpath="},
         "[exit 1]\n" + summary("6", "5", "", "./passwd_db_key") + kCrit + "server fatal error: " + missing + "\n"},
        {"no status", {"listen=6", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + summary("6", "-1", kSpoolDb, keyPath) + kCrit + "server fatal error: " + missing + "\n"},
        {"listen= with nothing after it", {"listen=", "status=5", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + kCrit + "server fatal error: listen=\n"},
        {"negative listen", {"status=5", "listen=-6", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + kCrit + "server fatal error: listen=-6\n"},
        {"status followed by letters", {"status=five", "listen=6", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + kCrit +
             "server fatal error: bad lexical cast: source type value could not be interpreted as target\n"},
        {"digits followed by more", {"status=5x", "listen=6", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + kCrit +
             "server fatal error: bad lexical cast: source type value could not be interpreted as target\n"},
        {"a sign alone", {"status=5", "listen=+", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + kCrit +
             "server fatal error: bad lexical cast: source type value could not be interpreted as target\n"},
        {"one past the largest int", {"status=2147483648", "listen=6", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + kCrit +
             "server fatal error: bad lexical cast: source type value could not be interpreted as target\n"},
        {"the smallest int is read, and refused as negative", {"status=5", "listen=-2147483648", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + kCrit + "server fatal error: listen=-2147483648\n"},
        {"one below the smallest int", {"status=5", "listen=-2147483649", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + kCrit +
             "server fatal error: bad lexical cast: source type value could not be interpreted as target\n"},
        {"a listening descriptor that is no socket", {"status=5", "listen=5", "dbpath=" + kSpoolDb},
         "[exit 1]\n" + summary("5", "5", kSpoolDb, keyPath) + kInfo + "privileges set to (0:0) (effective 0:0)\n" +
             kCrit + "server fatal error: listen: Socket operation on non-socket\n"},
    };
    for (const StartCase &c : cases)
        EXPECT_EQ(c.transcript, failedStart(kProgram, c.words)) << c.title;
}

TEST_F(SaslauthdTest, AFailedPrivilegeChangeIsFatal)
{
    // Started as nobody, the daemon may neither change root nor take the
    // groups of postfix.
    const struct passwd *postfix = getpwnam("postfix");
    ASSERT_NE(nullptr, postfix);
    const gid_t postfixGroup = postfix->pw_gid;
    const struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    const std::vector<std::string> asNobody = {"--reuid=" + std::to_string(nobody->pw_uid),
                                               "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                               kProgram};
    auto words = [&](const std::string &flag) {
        std::vector<std::string> all = asNobody;
        all.insert(all.end(), {flag, "status=5", "listen=6", "dbpath=/halvo/passwd.db"});
        return all;
    };
    const std::string summary = kInfo + "listen=6, status=5, dbpath='/halvo/passwd.db', keypath='/halvo/passwd_db_key', ";
    const std::vector<StartCase> cases = {
        {"chroot", words("-c"),
         "[exit 1]\n" + summary + "chroot=1, unprivileged=0\n" + kCrit +
             "server fatal error: chroot(\"/var/spool/postfix\"): Operation not permitted\n"},
        {"initgroups", words("-u"),
         "[exit 1]\n" + summary + "chroot=0, unprivileged=1\n" + kCrit + "server fatal error: initgroups(\"postfix\", " +
             std::to_string(postfixGroup) + "): Operation not permitted\n"},
    };
    for (const StartCase &c : cases)
        EXPECT_EQ(c.transcript, failedStart("/usr/bin/setpriv", c.words)) << c.title;
}

TEST_F(SaslauthdTest, LaterWordsWinAndOtherWordsAreIgnored)
{
    // The master's own words (-l, -t unix) come before the service's.
    auto daemon = start({"-l", "-t", "unix", "status=9", "status=5", "listen=+6", "dbpath=/nowhere/passwd.db",
                         "dbpath=" + kSpoolDb, "extra"});
    EXPECT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
    EXPECT_TRUE(waitForLine(daemon->pid(), kInfo + "listen=6, status=5, dbpath='" + kSpoolDb +
                                               "', keypath='/var/spool/postfix/halvo/passwd_db_key', chroot=0, "
                                               "unprivileged=0"));
}

// ------------------------------------------- root, user and the key --

TEST_F(SaslauthdTest, ChangedRootReadsTheDatabaseAsSeenFromInside)
{
    {
        auto daemon = start({"-c", "status=5", "listen=6", "dbpath=/halvo/passwd.db"});
        EXPECT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
        EXPECT_EQ(okReply(), ask(kSocket, request("bob", "hunter2")));
        const std::string root = "/proc/" + std::to_string(daemon->pid()) + "/root";
        const std::string cwd = "/proc/" + std::to_string(daemon->pid()) + "/cwd";
        char target[256] = {};
        ASSERT_GT(readlink(root.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ("/var/spool/postfix", std::string(target));
        char directory[256] = {};
        ASSERT_GT(readlink(cwd.c_str(), directory, sizeof directory - 1), 0);
        EXPECT_EQ("/var/spool/postfix", std::string(directory)) << "the working directory is the new root";
    }
    {
        // The full path names nothing inside the new root.
        auto daemon = start({"-c", "status=5", "listen=6", "dbpath=" + kSpoolDb});
        EXPECT_EQ(noReply(), ask(kSocket, request("alice", "secret")));
        EXPECT_EQ(noReply(), ask(kSocket, request("bob", "hunter2")));
    }
}

std::string statusLine(pid_t pid, const std::string &key)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(file, line))
        if (line.compare(0, key.size(), key) == 0)
            return line;
    return "";
}

TEST_F(SaslauthdTest, UnprivilegedRunsAsPostfixAndStillReadsTheDatabase)
{
    const struct passwd *postfix = getpwnam("postfix");
    ASSERT_NE(nullptr, postfix);
    const std::string uid = std::to_string(postfix->pw_uid);
    const std::string gid = std::to_string(postfix->pw_gid);
    auto daemon = start({"-u", "-c", "status=5", "listen=6", "dbpath=/halvo/passwd.db"});
    EXPECT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
    EXPECT_EQ("Uid:\t" + uid + "\t" + uid + "\t" + uid + "\t" + uid, statusLine(daemon->pid(), "Uid:"));
    EXPECT_EQ("Gid:\t" + gid + "\t" + gid + "\t" + gid + "\t" + gid, statusLine(daemon->pid(), "Gid:"));
    EXPECT_TRUE(waitForLine(daemon->pid(), kInfo + "privileges set to (" + uid + ":" + gid + ") (effective " + uid +
                                               ":" + gid + ")"));
}

// A writer of passwd.db killed at each of its writes to the database in
// turn, as one killed in its commit: the daemon, unprivileged and in its
// changed root as the master starts it, still answers with the passwords of
// before, for the user the writer changed and for one it did not touch; the
// writer run again completes the change.
TEST_F(SaslauthdTest, AWriterKilledAtAnyWriteLeavesTheLastCommittedPasswords)
{
    auto daemon = start({"-u", "-c", "status=5", "listen=6", "dbpath=/halvo/passwd.db"});
    const auto change = [] { return auth_db_set_user_password("alice", "example.com", "changed", 0); };
    int killed = 1;
    unsigned kills = 0;
    for (unsigned point = 1; killed == 1 && point <= 100; ++point) {
        SCOPED_TRACE("killed at write " + std::to_string(point));
        killed = authdb_test::killedAt(point, change);
        kills += killed == 1 ? 1 : 0;
        ASSERT_GE(killed, 0);
        EXPECT_EQ(okReply(), ask(kSocket, request("bob", "hunter2")));
        if (killed == 1) {
            EXPECT_EQ(okReply(), ask(kSocket, request("alice", "secret")));
        }
        ASSERT_EQ(0, change());
        EXPECT_EQ(okReply(), ask(kSocket, request("alice", "changed")));
        ASSERT_EQ(0, auth_db_set_user_password("alice", "example.com", "secret", 0));
    }
    EXPECT_EQ(0, killed);
    EXPECT_GT(kills, 0u);
    EXPECT_TRUE(daemon->running());
}

TEST_F(SaslauthdTest, WithoutTheKeyOnlyHashesAndLegacyValuesCanSucceed)
{
    // The same database in a directory of its own, without its key.
    const std::string directory = "/tmp/halvo-nokey";
    mkdir(directory.c_str(), 0755);
    ASSERT_EQ(0, runProgram({"/bin/cp", kSpoolDb, directory + "/passwd.db"}).status);
    auto daemon = start({"status=5", "listen=6", "dbpath=" + directory + "/passwd.db"});
    EXPECT_EQ(noReply(), ask(kSocket, request("alice", "secret")));
    EXPECT_EQ(noReply(), ask(kSocket, request("alice", "$AES-256-CBC:PKCS$")));
    EXPECT_EQ(okReply(), ask(kSocket, request("bob", "hunter2")));
    EXPECT_EQ(okReply(), ask(kSocket, request("legacy", "oldplain")));
    EXPECT_TRUE(daemon->running());
}

TEST_F(SaslauthdTest, AClientDescriptorPastTheWatchedSetsIsRefused)
{
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    if (limit.rlim_cur < 16500) {
        limit.rlim_cur = limit.rlim_max < 16500 ? limit.rlim_max : 16500;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < 16500)
        GTEST_SKIP() << "the descriptor limit is below 16500";
    // Every descriptor below 16384 is taken: the first client gets one past
    // the sets.
    auto daemon = start(kMasterWords, 16384);
    for (int client = 0; client < 2; ++client) {
        const int descriptor = connectTo(kSocket);
        ASSERT_GE(descriptor, 0);
        // The daemon may close it before the request is even sent.
        sendAll(descriptor, request("alice", "secret"));
        EXPECT_EQ("", readToEnd(descriptor)) << "client " << client;
        close(descriptor);
    }
    EXPECT_TRUE(waitFor([&] { return linesWith(daemon->pid(), "watched descriptors, refused").size() == 2; }));
    const std::vector<std::string> refused = linesWith(daemon->pid(), "watched descriptors, refused");
    ASSERT_EQ(2u, refused.size());
    const std::string prefix = kWarning + "client descriptor ";
    ASSERT_EQ(prefix, refused[0].substr(0, prefix.size()));
    EXPECT_GE(std::atoi(refused[0].c_str() + prefix.size()), 16384) << refused[0];
    EXPECT_EQ(refused[0].substr(refused[0].find(" is past")), " is past the 16384 watched descriptors, refused");
    EXPECT_TRUE(daemon->running());
    ASSERT_EQ(0, kill(daemon->pid(), SIGTERM));
    EXPECT_EQ(0, daemon->waitExit(10));
}

}  // namespace
