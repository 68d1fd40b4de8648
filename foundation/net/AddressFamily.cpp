// addressFamily and canonicalAddress live apart from the network parser, so that a program that
// only checks addresses links no regular-expression library.
#include "foundation/net/NetworkAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace halvo {

int addressFamily(const std::string& text)
{
    unsigned char bytes[sizeof(struct in6_addr)];
    // A NUL inside the text would end it early for inet_pton.
    if (text.find('\0') != std::string::npos)
        return AF_UNSPEC;
    for (const int family : {AF_INET, AF_INET6})
        if (inet_pton(family, text.c_str(), bytes) == 1)
            return family;
    return AF_UNSPEC;
}

std::string canonicalAddress(const std::string& text)
{
    const int family = addressFamily(text);
    if (family == AF_UNSPEC)
        return text;
    unsigned char bytes[sizeof(struct in6_addr)];
    char canonical[INET6_ADDRSTRLEN];
    if (inet_pton(family, text.c_str(), bytes) != 1 ||
        inet_ntop(family, bytes, canonical, sizeof canonical) == nullptr)
        return text;
    return canonical;
}

}  // namespace halvo
