/*
 * Wraps libidn's conversions in std::string functions that throw on failure, with convert handling
 * result codes and memory for both directions.
 */
#include "foundation/idn/Idn.h"

#include <idna.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace halvo {
namespace idn {

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

typedef int (*IdnaConversion)(const char* input, char** output, int flags);

// The input goes over as a C string, so a NUL inside domain ends it early.
std::string convert(IdnaConversion conversion, const std::string& domain)
{
    char* raw = nullptr;
    const int rc = conversion(domain.c_str(), &raw, 0);
    // Takes ownership before the result code is examined, so the throws below cannot leak the
    // buffer.
    const std::unique_ptr<char, FreeDeleter> output(raw);
    if (rc == IDNA_MALLOC_ERROR)
        throw std::bad_alloc();
    if (rc != IDNA_SUCCESS)
        throw IdnaError(rc);
    if (!output)
        throw std::bad_alloc();
    return std::string(output.get());
}

}  // namespace

std::string toAscii(const std::string& domain)
{
    return convert(idna_to_ascii_8z, domain);
}

std::string toUnicode(const std::string& domain)
{
    return convert(idna_to_unicode_8z8z, domain);
}

std::string emailToAscii(const std::string& address)
{
    const std::string::size_type at = address.find('@');
    if (at == std::string::npos)
        return address;
    // "a@b@c" keeps "a@" and converts "b@c"; "user@" converts an empty domain.
    return address.substr(0, at + 1) + toAscii(address.substr(at + 1));
}

}  // namespace idn
}  // namespace halvo
