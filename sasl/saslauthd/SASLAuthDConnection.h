#ifndef HALVO_SASL_SASLAUTHD_SASLAUTHDCONNECTION_H
#define HALVO_SASL_SASLAUTHD_SASLAUTHDCONNECTION_H

// One client of halvo_saslauthd: it reads one saslauthd request (the
// SASLAuthDRequest on the wire: login, password, service and realm, each a
// 2-byte big-endian length followed by that many bytes), checks login@realm
// and the password against passwd.db (auth_db_get_user) and holds the reply
// (the SASLAuthDReply: length 2 in two big-endian bytes, then "OK" or "NO")
// until it is written. The socket is non-blocking: processInput and writeReply take
// what the socket gives or takes at the moment and say whether they are done,
// so the daemon's loop calls them once per readiness event.
//
// Failures: the constructor throws halvo::SystemError "fcntl" (the descriptor
// is closed then); processInput throws ClientPrematureClosed when the client
// closes before the request is complete and halvo::SystemError "read failed"
// on a read error; writeReply throws halvo::SystemError "write" when the
// socket takes nothing or fails. All are std::runtime_error; the loop drops
// the client for them. Every failed check (wrong password, disabled user or
// domain, unknown user, a stored password that does not decipher, a database
// error) is answered "NO"; the cause is logged through halvo_log, never the
// password. Every refusal costs one crypt() of the password (spendCheckWork).
// The password's buffer is wiped when the connection ends. A busy passwd.db
// is waited for until the deadline the daemon sets
// (auth_db_set_reader_deadline), then refused.
//
// Not thread-safe; the daemon has one thread.

#include <stddef.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "foundation/errors/Error.h"
#include "foundation/syslib/owned_fd.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace auth {

// The client closed its end before the realm was complete.
class ClientPrematureClosed : public halvo::Error {
public:
    ClientPrematureClosed();
};

class SASLAuthDConnection {
public:
    // Takes ownership of the accepted descriptor and makes it non-blocking.
    explicit SASLAuthDConnection(int descriptor);
    ~SASLAuthDConnection();
    SASLAuthDConnection(const SASLAuthDConnection &) = delete;
    SASLAuthDConnection &operator=(const SASLAuthDConnection &) = delete;

    // Reads what is there; true once the request is complete and the reply
    // is built, false while more must come.
    bool processInput();
    // Writes what the socket takes; true once the whole reply is written.
    bool writeReply();

    int descriptor() const { return descriptor_.get(); }
    std::time_t lastActivity() const { return lastActivity_; }
    void setLastActivity(std::time_t when) { lastActivity_ = when; }

private:
    bool readChunk();
    void checkAndReply();

    // 2k: the length of field k+1 is read; 2k+1: its bytes; 8: complete.
    int state_ = 0;
    halvo::OwnedFd descriptor_;
    std::vector<char> *current_ = nullptr;
    std::uint16_t expected_ = 0;
    std::uint16_t position_ = 0;
    // The length headers, later the reply.
    std::vector<char> header_;
    std::vector<char> login_;
    std::vector<char> password_;
    std::vector<char> service_;
    std::vector<char> realm_;
    std::vector<char> *fields_[4];
    std::time_t lastActivity_ = 0;
};

// The client's password field as the check hands it to comparePassword: all
// its bytes (a zero byte among them is part of it), and whether crypt() was
// run on it against a stored hash.
struct SuppliedPassword {
    const char *text;
    size_t length;
    bool hashed;
};

// The reader callback of the check: password is the stored one (plain, or a
// crypt() hash with AUTH_USER_CRYPTED), supplied the SuppliedPassword. The
// whole field is compared, its length included: a field with a zero byte
// matches no stored text, nor any hash. 1 for a disabled user or domain or a
// wrong password, 0 when they match, -1 when crypt() fails ("cannot crypt
// password: %s").
int comparePassword(const char *address, const char *password, int flags, void *supplied);

// The crypt() work of one check against a fixed hash, its result unused: a
// check that refuses without having hashed the password (an unknown user, a
// wrong plain password, a disabled user) takes as long as one that compared
// against a stored SHA-512 crypt() hash, so the time of a refusal does not
// tell which users exist.
void spendCheckWork(const SuppliedPassword &supplied);

}  // namespace auth
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
