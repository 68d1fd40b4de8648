#ifndef HALVO_SASL_SASLAUTHD_SASLAUTHDDAEMON_H
#define HALVO_SASL_SASLAUTHD_SASLAUTHDDAEMON_H

// halvo_saslauthd, the password-check service that the Postfix master starts
// with its listening socket and its status descriptor. The command line names
// both and passwd.db ("listen=N", "status=N", "dbpath=PATH"; "-c" changes
// root to /var/spool/postfix, "-u" runs as the user postfix; other words are
// ignored, a later word overrides an earlier one). One thread serves every
// client through poll(): each client sends one request and gets one reply
// (SASLAuthDConnection). The loop ends in order (status 0) after 30 seconds
// in which no watched descriptor was active, when the status descriptor
// becomes readable (the master closed its end), on SIGTERM or SIGINT, or when
// poll() fails; a client is dropped after its reply, on its error or after
// more than 10 seconds without activity (the tests shorten both limits with
// HALVO_SASLAUTHD_TEST_IDLE_MILLISECONDS and
// HALVO_SASLAUTHD_TEST_CLIENT_IDLE_SECONDS). An accepted descriptor of
// kWatchedDescriptors or more is refused and closed, so every watched set
// stays within its size. The password checks of one cycle wait for a busy
// passwd.db no longer than kPasswordCheckBusyMilliseconds together, and are
// then answered "NO".
//
// accept() failing does not end the daemon unless the listener cannot be
// used any more (EBADF, EINVAL, ENOTSOCK, EOPNOTSUPP, EFAULT). A connection
// gone before it was taken (ECONNABORTED, EPROTO) is logged and the loop goes
// on. Out of descriptors (EMFILE, ENFILE), the client that has waited
// longest for the rest of its request is closed to make room; so it is too
// when a new client leaves fewer than two descriptors free for the checks
// (the key file, passwd.db opened anew). When no client is reading, and for
// every other error (ENOBUFS, ENOMEM, ...), the listener is left alone for a
// second. Each is logged at LOG_WARNING.
//
// Failures: bad or missing command-line values throw std::invalid_argument
// (the whole word, or "status=<num>, listen=<num>, and dbpath=<path> must be
// specified") or boost::bad_lexical_cast; the privilege change, listen(),
// the listening socket's fcntl, accept() on an unusable listener and the
// termination handler throw halvo::SystemError. main turns them into LOG_CRIT
// "server fatal error: %s" and status 1. A key file that cannot be loaded
// does not stop the start; an enciphered password is then answered "NO".
// The daemon holds the cipher and one connection to passwd.db for all its
// checks; both are taken anew when their file was replaced or written.

#include <syslog.h>

#include <bitset>
#include <list>
#include <memory>

#include "sasl/saslauthd/SASLAuthDConnection.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace auth {

// The descriptors a watched set covers: 0 to kWatchedDescriptors - 1.
constexpr int kWatchedDescriptors = 16384;

// The descriptors the loop waits on for one direction.
class WatchedSet {
public:
    // Descriptors outside the set's range are never members.
    void set(int descriptor);
    void clear(int descriptor);
    bool contains(int descriptor) const;
    void clearAll() { bits_.reset(); }

private:
    std::bitset<kWatchedDescriptors> bits_;
};

typedef std::list<std::shared_ptr<SASLAuthDConnection>> ClientList;

// Reads the command line, drops privileges, sets the database paths, holds
// the cipher and the database connection, and serves; 0 after an orderly end.
int parseDaemonArgs(int argc, char **argv);
// First opens SQLite and libcrypto (std::runtime_error "Unable to load
// SQLite: ..." or "Unable to load OpenSSL's libcrypto: ..." when one cannot
// be), which are not found inside the new root; then in order, each only with
// its flag: getpwnam("postfix"), initgroups (-u), chroot("/var/spool/postfix")
// and chdir("/") (-c), setregid, setreuid (-u).
void dropPrivileges(bool changeRoot, bool unprivileged);
void serveClients(int statusDescriptor, int listenDescriptor);
// Logs the message at priority, takes the client's descriptor out of watched
// (when given), erases the client (closing it) and moves client to the next.
void dropClient(ClientList &clients, ClientList::iterator &client, WatchedSet *watched, int priority,
                const char *format, ...) __attribute__((format(printf, 5, 6)));

}  // namespace auth
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
