/*
 * Asks the resolver for the canonical form of the kernel's host name and accepts it only when it
 * holds a dot. Failures up to that check log their reason and then leave through a shared helper
 * that adds a configuration hint. A caller's buffer that is too small gets no hint, since the
 * host's setup is not at fault there.
 */
#include "foundation/syslib/host_fqdn.h"

#include "foundation/syslib/error_log.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const size_t kHostNameSize = 64;

const char kFqdnHint[] =
    "It is impossible to detect the FQDN of the host.\n"
    "Please make sure that the host name is correctly specified in /etc/hosts and goes right "
    "after the host's IP address.\n"
    "Depending on your OS, you might need to set the host name in /etc/HOSTNAME or /etc/hostname.";

int no_fqdn()
{
    halvo_log(LOG_ERR, "%s", kFqdnHint);
    return -1;
}

}  // namespace

extern "C" int host_fqdn(char *buffer, size_t size)
{
    char host_name[kHostNameSize];
    if (gethostname(host_name, sizeof host_name) != 0) {
        halvo_log(LOG_ERR, "Unable to get hostname: %s", strerror(errno));
        return no_fqdn();
    }
    // gethostname() need not terminate a name that fills the buffer.
    host_name[sizeof host_name - 1] = '\0';

    struct addrinfo hints;
    // getaddrinfo() requires the hint fields not set here to be zero or null.
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *answer = nullptr;
    const int rc = getaddrinfo(host_name, nullptr, &hints, &answer);
    if (rc != 0) {
        halvo_log(LOG_ERR, "Unable to resolve fqdn: %s", gai_strerror(rc));
        return no_fqdn();
    }
    if (answer == nullptr || answer->ai_canonname == nullptr) {
        if (answer != nullptr)
            freeaddrinfo(answer);
        halvo_log(LOG_ERR, "Unable to resolve fqdn");
        return no_fqdn();
    }
    // Points into the answer list, so the list may be freed only after the copy below.
    const char *canonical = answer->ai_canonname;
    if (strchr(canonical, '.') == nullptr) {
        freeaddrinfo(answer);
        halvo_log(LOG_ERR, "Canonname is not correct fqdn");
        return no_fqdn();
    }
    const size_t length = strlen(canonical);
    // Size 0 is tested first because size - 1 would wrap round to a huge value. A name of 16
    // characters needs a size of at least 17.
    if (size == 0 || length > size - 1) {
        freeaddrinfo(answer);
        halvo_log(LOG_ERR, "Buffer size is not enough to hold hostname");
        return -1;
    }
    memcpy(buffer, canonical, length + 1);
    freeaddrinfo(answer);
    return 0;
}
