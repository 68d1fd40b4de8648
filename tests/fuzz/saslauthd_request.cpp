// The saslauthd request reader on arbitrary bytes from a client socket: a
// request whose four fields are all there is answered with the 4-byte reply
// (here always "NO": the database does not exist) whatever follows it, and a
// request cut short ends in ClientPrematureClosed once the client closes,
// never in a reply.

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "foundation/syslib/error_log.h"
#include "mail/authdb/auth_db.h"
#include "sasl/saslauthd/SASLAuthDConnection.h"

namespace {

using halvo::mail::postfix::auth::ClientPrematureClosed;
using halvo::mail::postfix::auth::SASLAuthDConnection;

void check(bool condition, const char *what)
{
    if (!condition) {
        fprintf(stderr, "saslauthd_request: %s\n", what);
        abort();
    }
}

// Whether the bytes hold four whole fields.
bool complete(const uint8_t *data, size_t size)
{
    size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        if (size - at < 2)
            return false;
        const size_t length = (static_cast<size_t>(data[at]) << 8) | data[at + 1];
        at += 2;
        if (size - at < length)
            return false;
        at += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool prepared = false;
    if (!prepared) {
        // Only LOG_EMERG would reach the console.
        halvo_log_init("console", 0, LOG_MAIL, 0, "saslauthd_request");
        auth_db_set_path("/nonexistent/halvo/passwd.db");
        auth_db_set_key_path("/nonexistent/halvo/passwd_db_key");
        prepared = true;
    }
    int ends[2];
    check(socketpair(AF_UNIX, SOCK_STREAM, 0, ends) == 0, "socketpair");
    const int client = ends[0];
    check(fcntl(client, F_SETFL, O_NONBLOCK) == 0, "fcntl");
    SASLAuthDConnection connection(ends[1]);

    size_t sent = 0;
    bool shut = false;
    bool answered = false;
    bool premature = false;
    while (!answered && !premature) {
        if (sent < size) {
            const ssize_t written = send(client, data + sent, size - sent, MSG_NOSIGNAL);
            if (written > 0)
                sent += static_cast<size_t>(written);
        } else if (!shut) {
            shutdown(client, SHUT_WR);
            shut = true;
        }
        try {
            answered = connection.processInput();
        } catch (const ClientPrematureClosed &) {
            premature = true;
        }
    }
    check(answered == complete(data, size), "answered other than the request's completeness");
    if (answered) {
        while (!connection.writeReply()) {
        }
        char reply[8];
        const ssize_t got = recv(client, reply, sizeof reply, 0);
        check(got == 4 && std::string(reply, 4) == std::string("\0\2NO", 4), "reply other than NO");
    }
    close(client);
    return 0;
}
