/*
 * Answers, for C callers, whether an address text is loopback and whether two of them are equal or
 * share their leading bits. Texts are converted with inet_pton and compared as bytes, so different
 * spellings of one address match; a pair must be of one family. Null pointers and texts that do
 * not convert give 0, except that any text beginning with "127." counts as loopback.
 */
#include "foundation/net/ip_proc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

namespace {

// The first bits of the two areas are equal: whole bytes first, then the
// high bits of the next byte.
int leading_bits_equal(const unsigned char* a, const unsigned char* b, unsigned bits)
{
    const unsigned whole = bits / 8;
    const unsigned rest = bits % 8;
    if (memcmp(a, b, whole) != 0)
        return 0;
    // Returning here also keeps a[whole] in bounds: at 128 bits whole is 16, one past the last
    // byte.
    if (rest == 0)
        return 1;
    // For 22 bits, rest is 6 and the mask 0xFC, so third bytes 1 and 2 both become 0 and match.
    const unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

extern "C" {

int ip_is_loopback(const char* address)
{
    if (address == NULL)
        return 0;
    if (strncmp(address, "127.", 4) == 0)
        return 1;
    struct in6_addr addr;
    if (inet_pton(AF_INET6, address, &addr) != 1)
        return 0;
    if (memcmp(&addr, &in6addr_loopback, sizeof addr) == 0)
        return 1;
    // ::ffff:127.0.0.1 without its last three bytes: any mapped 127.x.y.z.
    static const unsigned char mapped_loopback[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127};
    return memcmp(&addr, mapped_loopback, sizeof mapped_loopback) == 0;
}

int ip_equal(const char* a, const char* b)
{
    if (a == NULL || b == NULL)
        return 0;
    unsigned char first[16], second[16];
    // An IPv4 conversion fills only 4 bytes and the other 12 are uninitialised, so the comparison
    // stops at 4.
    if (inet_pton(AF_INET, a, first) == 1 && inet_pton(AF_INET, b, second) == 1)
        return memcmp(first, second, 4) == 0;
    if (inet_pton(AF_INET6, a, first) == 1 && inet_pton(AF_INET6, b, second) == 1)
        return memcmp(first, second, 16) == 0;
    return 0;
}

int ip_prefix_match(const char* a, const char* b, unsigned short prefix_length)
{
    if (a == NULL || b == NULL)
        return 0;
    unsigned char first[16], second[16];
    // The cap keeps the comparison within the bytes the conversion filled.
    if (inet_pton(AF_INET, a, first) == 1 && inet_pton(AF_INET, b, second) == 1)
        return leading_bits_equal(first, second, prefix_length > 32 ? 32 : prefix_length);
    if (inet_pton(AF_INET6, a, first) == 1 && inet_pton(AF_INET6, b, second) == 1)
        return leading_bits_equal(first, second, prefix_length > 128 ? 128 : prefix_length);
    return 0;
}

}  // extern "C"
