// The unsigned 32-bit parser and the whitelist mask rule on arbitrary text.
// parseUnsigned reads exactly what parseUShort reads, only over 32 bits: the
// two agree on every text up to 65535. The whitelist prefix never exceeds
// the address family's length and is 32 wherever the text is no number.
// The input is the mask; its first byte picks the address family.

#include "foundation/net/numbers.h"
#include "tools/mxrebuild/restore/EntitiesRestorer.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition, const char* what, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "parse_unsigned: %s: \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool ipv6 = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const unsigned untouched = 0xDEADBEEF;
    unsigned value = untouched;
    errno = 0;
    const bool parsed = halvo::parseUnsigned(text, value);
    const int error = errno;
    if (!parsed)
        require(value == untouched, "failure wrote the result", text);
    require(halvo::parseUnsignedOr(text, 77) == (parsed ? value : 77u), "parseUnsignedOr differs", text);

    std::uint16_t shortValue = 0;
    errno = 0;
    const bool shortParsed = halvo::parseUShort(text, shortValue);
    if (parsed && value <= 65535)
        require(shortParsed && shortValue == value, "the 16-bit parser reads otherwise", text);
    else
        require(!shortParsed, "the 16-bit parser reads what the 32-bit one refuses", text);
    if (!parsed && error == ERANGE)
        require(errno == ERANGE, "a 32-bit overflow is no 16-bit overflow", text);
    if (parsed) {
        unsigned again = 0;
        require(halvo::parseUnsigned(std::to_string(value), again) && again == value,
                "printed value parses otherwise", text);
    }

    const unsigned limit = ipv6 ? 128 : 32;
    const unsigned prefix = halvo::mail::restore::whitelistPrefix(ipv6 ? "2001:db8::" : "192.0.2.0", text);
    require(prefix <= limit, "prefix beyond the family", text);
    if (text.find_first_of("0123456789") == std::string::npos)
        require(prefix == limit, "a mask without digits is not a single host", text);
    else if (parsed && value <= limit)
        require(prefix == value, "a valid mask changed", text);
    else
        require(prefix == limit, "a bad mask is not a single host", text);
    return 0;
}
