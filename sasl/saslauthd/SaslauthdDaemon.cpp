#include "sasl/saslauthd/SaslauthdDaemon.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/lexical_cast/bad_lexical_cast.hpp>

#include "foundation/errors/Error.h"
#include "foundation/errors/SystemError.h"
#include "foundation/process/RetryEintr.h"
#include "foundation/syslib/crypto_library.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/sqlite_busy.h"
#include "foundation/syslib/sqlite_library.h"
#include "mail/authdb/auth_db.h"
#include "sasl/busy_bound.h"
#include "sasl/saslauthd/TermHandler.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace auth {

using halvo::process::retryEintr;

namespace {

const char kSpoolRoot[] = "/var/spool/postfix";
const char kUnprivilegedUser[] = "postfix";
// poll() waits this long for any activity before the daemon ends.
constexpr int kIdleMilliseconds = 30 * 1000;
// A client quiet for longer than this is dropped.
constexpr std::time_t kClientIdleSeconds = 10;
// The tests shorten both limits through these variables, so that they wait
// seconds rather than a minute for what the limits do. Only a positive
// decimal number counts; anything else leaves the limit as it is.
const char kIdleMillisecondsVariable[] = "HALVO_SASLAUTHD_TEST_IDLE_MILLISECONDS";
const char kClientIdleSecondsVariable[] = "HALVO_SASLAUTHD_TEST_CLIENT_IDLE_SECONDS";
constexpr int kListenBacklog = 100;
// After accept() found no resources for a new client, the listener is left
// alone this long, so that the loop does not spin on it.
constexpr int kAcceptPauseMilliseconds = 1000;
// The descriptors kept free beside the clients: a check opens the key file,
// and passwd.db when it opens its connection anew.
constexpr int kSpareDescriptors = 2;

// What select() would report as readable or writable.
constexpr short kReadable = POLLIN | POLLHUP | POLLERR | POLLNVAL;
constexpr short kWritable = POLLOUT | POLLHUP | POLLERR | POLLNVAL;

bool startsWith(const std::string &word, const char *prefix)
{
    return word.compare(0, strlen(prefix), prefix) == 0;
}

// A decimal int with an optional sign and nothing else, as
// boost::lexical_cast<int> reads it; its failure too. The conversion itself is
// not used: it sets up the C++ locale, whose pages are most of what the
// program's own image keeps resident.
int decimalInt(const std::string &text)
{
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++at;
    if (at == text.size())
        throw boost::bad_lexical_cast();
    long long value = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            throw boost::bad_lexical_cast();
        value = value * 10 + (text[at] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            throw boost::bad_lexical_cast();
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        throw boost::bad_lexical_cast();
    return static_cast<int>(value);
}

// The descriptor number after "listen=" or "status=".
int descriptorValue(const std::string &word)
{
    const std::string number = word.substr(7);
    if (number.empty())
        throw std::invalid_argument(word);
    const int value = decimalInt(number);
    if (value < 0)
        throw std::invalid_argument(word);
    return value;
}

// The limit that the variable sets for the tests, else `limit`.
int limitFromEnvironment(const char *variable, int limit)
{
    const char *text = std::getenv(variable);
    if (text == nullptr)
        return limit;
    try {
        const int value = decimalInt(text);
        return value > 0 ? value : limit;
    } catch (const boost::bad_lexical_cast &) {
        return limit;
    }
}

long long monotonicMilliseconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// What the loop does after accept() failed with an error.
enum class AcceptFailure {
    // The connection went before it was taken: the next one is accepted in
    // the next cycle.
    kConnectionGone,
    // No descriptor for it: a waiting client makes room.
    kNoDescriptor,
    // Out of memory or buffers, or an error the listener may get over: the
    // listener is left alone for a moment.
    kShortage,
    // The listener cannot be used any more.
    kFatal,
};

AcceptFailure classifyAcceptFailure(int error)
{
    switch (error) {
    case ECONNABORTED:
    case EPROTO:
        return AcceptFailure::kConnectionGone;
    case EMFILE:
    case ENFILE:
        return AcceptFailure::kNoDescriptor;
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
        return AcceptFailure::kFatal;
    default:
        return AcceptFailure::kShortage;
    }
}

// Whether kSpareDescriptors more descriptors could be opened now.
bool descriptorsToSpare(int anyOpen)
{
    int probes[kSpareDescriptors];
    int opened = 0;
    bool spare = true;
    for (; opened < kSpareDescriptors; ++opened) {
        probes[opened] = fcntl(anyOpen, F_DUPFD_CLOEXEC, 0);
        if (probes[opened] == -1) {
            spare = errno != EMFILE && errno != ENFILE;
            break;
        }
    }
    for (int i = 0; i < opened; ++i)
        retryEintr([&] { return close(probes[i]); });
    return spare;
}

// Closes the client, other than spared, that has waited longest for the rest
// of its request (the first accepted among equals), so that its descriptor is
// free; its poll entry goes with it, so that the walk of the clients still
// meets each client's own entry. Whether there was one.
bool makeRoom(ClientList &clients, WatchedSet &readSet, std::vector<struct pollfd> &polled, size_t firstClient,
              const SASLAuthDConnection *spared, const char *reason)
{
    ClientList::iterator found = clients.end();
    size_t foundAt = 0;
    size_t at = 0;
    for (auto client = clients.begin(); client != clients.end(); ++client, ++at)
        if (client->get() != spared && readSet.contains((*client)->descriptor()) &&
            (found == clients.end() || (*client)->lastActivity() < (*found)->lastActivity())) {
            found = client;
            foundAt = at;
        }
    if (found == clients.end())
        return false;
    if (firstClient + foundAt < polled.size())
        polled.erase(polled.begin() + static_cast<std::ptrdiff_t>(firstClient + foundAt));
    const int descriptor = (*found)->descriptor();
    dropClient(clients, found, &readSet, LOG_WARNING, "%s: client %d, the longest waiting, closed to make room",
               reason, descriptor);
    return true;
}

// Releases the password cipher and the database connection however serving
// ends.
struct ReaderHold {
    ~ReaderHold()
    {
        auth_db_release_reader();
        auth_db_cipher_cleanup();
    }
};

}  // namespace

void WatchedSet::set(int descriptor)
{
    if (descriptor >= 0 && descriptor < kWatchedDescriptors)
        bits_.set(static_cast<size_t>(descriptor));
}

void WatchedSet::clear(int descriptor)
{
    if (descriptor >= 0 && descriptor < kWatchedDescriptors)
        bits_.reset(static_cast<size_t>(descriptor));
}

bool WatchedSet::contains(int descriptor) const
{
    return descriptor >= 0 && descriptor < kWatchedDescriptors && bits_.test(static_cast<size_t>(descriptor));
}

void dropClient(ClientList &clients, ClientList::iterator &client, WatchedSet *watched, int priority,
                const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    halvo_logv(priority, format, arguments);
    va_end(arguments);
    if (watched != nullptr)
        watched->clear((*client)->descriptor());
    client = clients.erase(client);
}

void dropPrivileges(bool changeRoot, bool unprivileged)
{
    // SQLite and libcrypto are opened on first use, from the whole file
    // system: that use must not come after the change of root.
    if (halvo::sqlite_library() == nullptr)
        throw halvo::Error(std::string("Unable to load SQLite: ") + halvo::sqlite_library_error());
    if (halvo::crypto_library() == nullptr)
        throw halvo::Error(std::string("Unable to load OpenSSL's libcrypto: ") +
                                 halvo::crypto_library_error());
    uid_t uid = 0;
    gid_t gid = 0;
    if (unprivileged) {
        errno = 0;
        const struct passwd *user = getpwnam(kUnprivilegedUser);
        if (user == nullptr)
            throw halvo::SystemError("getpwnam(\"postfix\")", errno);
        uid = user->pw_uid;
        gid = user->pw_gid;
        if (initgroups(kUnprivilegedUser, gid) != 0)
            throw halvo::SystemError("initgroups(\"postfix\", " + std::to_string(gid) + ")", errno);
    }
    if (changeRoot) {
        if (chroot(kSpoolRoot) != 0)
            throw halvo::SystemError("chroot(\"/var/spool/postfix\")", errno);
        // Without it the working directory would stay outside the new root.
        if (chdir("/") != 0)
            throw halvo::SystemError("chdir(\"/\")", errno);
    }
    if (unprivileged) {
        if (setregid(gid, gid) != 0)
            throw halvo::SystemError("setregid", errno);
        if (setreuid(uid, uid) != 0)
            throw halvo::SystemError("setreuid", errno);
    }
}

int parseDaemonArgs(int argc, char **argv)
{
    int listenDescriptor = -1;
    int statusDescriptor = -1;
    bool databaseGiven = false;
    std::string databasePath;
    std::string keyPath;
    bool changeRoot = false;
    bool unprivileged = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "-c") {
            changeRoot = true;
        } else if (word == "-u") {
            unprivileged = true;
        } else if (startsWith(word, "listen=")) {
            listenDescriptor = descriptorValue(word);
        } else if (startsWith(word, "status=")) {
            statusDescriptor = descriptorValue(word);
        } else if (startsWith(word, "dbpath=")) {
            databaseGiven = true;
            databasePath = word.substr(7);
            char *derived = auth_db_key_path_for(databasePath.c_str());
            if (derived != nullptr) {
                keyPath = derived;
                free(derived);
            }
        }
    }
    halvo_log(LOG_INFO, "listen=%d, status=%d, dbpath='%s', keypath='%s', chroot=%d, unprivileged=%d",
              listenDescriptor, statusDescriptor, databasePath.c_str(), keyPath.c_str(), changeRoot ? 1 : 0,
              unprivileged ? 1 : 0);
    if (listenDescriptor < 0 || statusDescriptor < 0 || !databaseGiven || databasePath.empty() ||
        keyPath.empty())
        throw std::invalid_argument("status=<num>, listen=<num>, and dbpath=<path> must be specified");

    dropPrivileges(changeRoot, unprivileged);
    halvo_log(LOG_INFO, "privileges set to (%d:%d) (effective %d:%d)", static_cast<int>(getuid()),
              static_cast<int>(getgid()), static_cast<int>(geteuid()), static_cast<int>(getegid()));

    auth_db_select_location(AUTH_DB_LOCATION_POSTFIX_SPOOL);
    auth_db_set_path(databasePath.c_str());
    auth_db_set_key_path(keyPath.c_str());
    ReaderHold hold;
    // A key that cannot be loaded has logged its reason; the checks go on
    // and answer "NO" for every enciphered password.
    auth_db_cipher_init();
    // One connection for all checks: opening passwd.db (its schema read
    // anew) cost more than the check itself.
    auth_db_hold_reader();
    serveClients(statusDescriptor, listenDescriptor);
    return 0;
}

namespace {

// The daemon's accept loop. Each cycle waits on the master's status
// descriptor, the listener, the termination handler and the clients, takes a
// new client when one waits, and serves the clients that are ready.
class ClientLoop {
public:
    ClientLoop(int statusDescriptor, int listenDescriptor);
    // Serves until an end the header names.
    void run();

private:
    enum { kStatus, kListen, kSignal, kFirstClient };
    // What a cycle's wake-up asks for.
    enum class Wake { kServe, kWaitAgain, kEnd };

    int waitMilliseconds();
    void watchAll();
    Wake classifyWake(int active, int waitMilliseconds);
    void pauseAccepting(const char *reason);
    void acceptClient();
    void acceptFailed(int error);
    void registerClient(int descriptor);
    void serveReadyClients();
    bool serveClient(ClientList::iterator &client, short events, std::time_t now);

    const int statusDescriptor_;
    const int listenDescriptor_;
    TermHandler termination_;
    WatchedSet readSet_;
    WatchedSet writeSet_;
    // Declared after the handler: the clients are closed before the signal
    // actions come back.
    ClientList clients_;
    std::vector<struct pollfd> polled_;
    // While accepting is paused: the moment it goes on.
    long long acceptPausedUntil_ = 0;
    int idleMilliseconds_ = kIdleMilliseconds;
    std::time_t clientIdleSeconds_ = kClientIdleSeconds;
};

ClientLoop::ClientLoop(int statusDescriptor, int listenDescriptor)
    : statusDescriptor_(statusDescriptor), listenDescriptor_(listenDescriptor)
{
    if (::listen(listenDescriptor_, kListenBacklog) == -1)
        throw halvo::SystemError("listen", errno);
    if (retryEintr([&] { return fcntl(listenDescriptor_, F_SETFL, O_NONBLOCK); }) == -1)
        throw halvo::SystemError("fcntl", errno);
    halvo_log(LOG_DEBUG, "main cycle started");
    idleMilliseconds_ = limitFromEnvironment(kIdleMillisecondsVariable, kIdleMilliseconds);
    clientIdleSeconds_ = limitFromEnvironment(kClientIdleSecondsVariable, static_cast<int>(kClientIdleSeconds));
}

void ClientLoop::run()
{
    for (;;) {
        halvo_log(LOG_DEBUG, "main cycle iteration");
        const int waitFor = waitMilliseconds();
        watchAll();
        const int active = retryEintr([&] { return poll(polled_.data(), polled_.size(), waitFor); });
        halvo_log(LOG_DEBUG, "activity on %d channel(s)", active);
        const Wake wake = classifyWake(active, waitFor);
        if (wake == Wake::kEnd)
            return;
        if (wake == Wake::kWaitAgain)
            continue;
        if ((polled_[kListen].revents & kReadable) != 0)
            acceptClient();
        serveReadyClients();
    }
}

// The idle limit, or less while accepting is paused (a pause that is over
// ends here).
int ClientLoop::waitMilliseconds()
{
    int waitFor = idleMilliseconds_;
    if (acceptPausedUntil_ != 0) {
        const long long left = acceptPausedUntil_ - monotonicMilliseconds();
        if (left <= 0)
            acceptPausedUntil_ = 0;
        else if (left < waitFor)
            waitFor = static_cast<int>(left);
    }
    return waitFor;
}

// The poll entries: the three of the daemon, then one per client, waiting
// for the direction its state asks for.
void ClientLoop::watchAll()
{
    polled_.clear();
    polled_.push_back({statusDescriptor_, POLLIN, 0});
    polled_.push_back({listenDescriptor_, static_cast<short>(acceptPausedUntil_ != 0 ? 0 : POLLIN), 0});
    polled_.push_back({termination_.readEnd(), POLLIN, 0});
    for (const auto &client : clients_) {
        const int descriptor = client->descriptor();
        polled_.push_back({descriptor,
                           static_cast<short>(readSet_.contains(descriptor)    ? POLLIN
                                              : writeSet_.contains(descriptor) ? POLLOUT
                                                                               : 0),
                           0});
    }
}

ClientLoop::Wake ClientLoop::classifyWake(int active, int waitFor)
{
    if (active == -1) {
        halvo_log(LOG_ERR, "select failed: %s", strerror(errno));
        return Wake::kEnd;
    }
    if (active == 0 && waitFor < idleMilliseconds_) {
        // The pause of the listener is over.
        return Wake::kWaitAgain;
    }
    if (active == 0) {
        halvo_log(LOG_INFO, "select timeout, exiting");
        return Wake::kEnd;
    }
    if (((polled_[kStatus].revents | polled_[kListen].revents | polled_[kSignal].revents) & POLLNVAL) != 0) {
        // select() fails on a descriptor that is not open.
        halvo_log(LOG_ERR, "select failed: %s", strerror(EBADF));
        return Wake::kEnd;
    }
    if (polled_[kStatus].revents != 0) {
        halvo_log(LOG_INFO, "master status fd activity, exiting");
        return Wake::kEnd;
    }
    if ((polled_[kSignal].revents & kReadable) != 0) {
        halvo_log(LOG_INFO, "termination signal fd activity, exiting");
        termination_.drain();
        return Wake::kEnd;
    }
    return Wake::kServe;
}

void ClientLoop::pauseAccepting(const char *reason)
{
    halvo_log(LOG_WARNING, "%s: no new clients for %d ms", reason, kAcceptPauseMilliseconds);
    acceptPausedUntil_ = monotonicMilliseconds() + kAcceptPauseMilliseconds;
}

void ClientLoop::acceptClient()
{
    errno = 0;
    const int descriptor = retryEintr([&] { return accept(listenDescriptor_, nullptr, nullptr); });
    const int error = errno;
    if (descriptor == -1 && error != EAGAIN && error != EWOULDBLOCK) {
        acceptFailed(error);
    } else if (descriptor == -1) {
        // EAGAIN: the client went, or another cycle takes it.
    } else if (descriptor >= kWatchedDescriptors) {
        halvo_log(LOG_WARNING, "client descriptor %d is past the %d watched descriptors, refused", descriptor,
                  kWatchedDescriptors);
        close(descriptor);
    } else {
        registerClient(descriptor);
    }
}

void ClientLoop::acceptFailed(int error)
{
    const std::string reason = std::string("accept: ") + strerror(error);
    switch (classifyAcceptFailure(error)) {
    case AcceptFailure::kFatal:
        throw halvo::SystemError("accept", error);
    case AcceptFailure::kConnectionGone:
        halvo_log(LOG_INFO, "%s", reason.c_str());
        break;
    case AcceptFailure::kNoDescriptor:
        // The next cycle accepts into the room made.
        if (makeRoom(clients_, readSet_, polled_, kFirstClient, nullptr, reason.c_str()))
            break;
        // Nothing of ours to give up: the descriptors are held by clients
        // being answered, or by other processes.
        [[fallthrough]];
    case AcceptFailure::kShortage:
        pauseAccepting(reason.c_str());
        break;
    }
}

void ClientLoop::registerClient(int descriptor)
{
    halvo_log(LOG_DEBUG, "new client (fd=%d) registered", descriptor);
    clients_.push_back(std::make_shared<SASLAuthDConnection>(descriptor));
    readSet_.set(descriptor);
    // The new client took one of the descriptors the checks need: a waiting
    // client gives its own.
    if (!descriptorsToSpare(listenDescriptor_) &&
        !makeRoom(clients_, readSet_, polled_, kFirstClient, clients_.back().get(), "no descriptor to spare"))
        pauseAccepting("no descriptor to spare");
}

void ClientLoop::serveReadyClients()
{
    // A check waits for a busy passwd.db until this cycle's deadline: the
    // checks of one cycle together hold the loop up no longer than the
    // bound, so signals, the master and time-outs are served between.
    const struct timespec deadline = sqlite_busy_deadline_in(kPasswordCheckBusyMilliseconds);
    auth_db_set_reader_deadline(&deadline);
    const std::time_t now = std::time(nullptr);
    size_t index = kFirstClient;
    for (auto client = clients_.begin(); client != clients_.end(); ++index) {
        // A client accepted in this cycle has no poll result yet.
        const short events = index < polled_.size() ? polled_[index].revents : 0;
        if (!serveClient(client, events, now))
            ++client;
    }
}

// One cycle of one client: reads its request, writes its reply or drops it
// when it stayed quiet too long. Whether it was dropped (client is then the
// next one).
bool ClientLoop::serveClient(ClientList::iterator &client, short events, std::time_t now)
{
    const int descriptor = (*client)->descriptor();
    if ((events & kReadable) != 0 && readSet_.contains(descriptor)) {
        halvo_log(LOG_DEBUG, "some read activity on client %d", descriptor);
        try {
            if ((*client)->processInput()) {
                readSet_.clear(descriptor);
                writeSet_.set(descriptor);
            }
        } catch (const std::runtime_error &error) {
            dropClient(clients_, client, &readSet_, LOG_WARNING, "client unexpected error: %s", error.what());
            return true;
        }
    } else if ((events & kWritable) != 0 && writeSet_.contains(descriptor)) {
        halvo_log(LOG_DEBUG, "some write activity on client %d", descriptor);
        try {
            const bool written = (*client)->writeReply();
            (*client)->setLastActivity(now);
            if (written) {
                dropClient(clients_, client, &writeSet_, LOG_DEBUG, "client %d processed", descriptor);
                return true;
            }
        } catch (const std::runtime_error &error) {
            dropClient(clients_, client, &writeSet_, LOG_WARNING, "client unexpected error: %s", error.what());
            return true;
        }
    }
    if (now - (*client)->lastActivity() > clientIdleSeconds_) {
        WatchedSet *watched = readSet_.contains(descriptor)    ? &readSet_
                              : writeSet_.contains(descriptor) ? &writeSet_
                                                               : nullptr;
        dropClient(clients_, client, watched, LOG_INFO, "client %d activity timeout, closed", descriptor);
        return true;
    }
    return false;
}

}  // namespace

void serveClients(int statusDescriptor, int listenDescriptor)
{
    ClientLoop loop(statusDescriptor, listenDescriptor);
    loop.run();
}

}  // namespace auth
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
