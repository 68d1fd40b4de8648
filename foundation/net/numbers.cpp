/*
 * Writes unsigned numbers as decimal digits and reads them back strictly. One bounded scanner
 * holds the whole grammar; the 16-bit and 32-bit parsers give it their maximum and copy the value
 * out on success only. errno is set for a value over the limit and otherwise left alone, so a
 * caller that tells range from syntax errors must clear it first.
 */
#include "foundation/net/numbers.h"

#include <cctype>
#include <cerrno>

namespace halvo {

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The grammar of parseUShort and parseUnsigned, for values up to limit.
bool parseBounded(const std::string& text, std::uint32_t limit, std::uint32_t& out)
{
    const std::size_t size = text.size();
    std::size_t i = 0;
    if (size == 0)
        return false;
    while (i < size && isBlank(text[i]))
        ++i;
    if (i == size || text[i] == '-')
        return false;
    if (text[i] == '+') {
        ++i;
        if (i == size)
            return false;
        while (i < size && isBlank(text[i]))
            ++i;
        if (i == size) {
            out = 0;
            return true;
        }
    }

    std::uint32_t value = 0;
    const std::size_t firstDigit = i;
    for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint32_t digit = static_cast<std::uint32_t>(text[i] - '0');
        // Tested before multiplying, so value cannot wrap. With limit 65535 and value 6553, digit
        // 5 gives 65530 / 10 = 6553 and passes; digit 6 gives 6552 and fails.
        if (value > (limit - digit) / 10) {
            errno = ERANGE;
            return false;
        }
        value = value * 10 + digit;
    }
    // A number needs at least one digit: "\v" or "+\f" is no number.
    if (i == firstDigit)
        return false;
    if (i < size) {
        // isspace lets a "\v" or "\f" directly after the digits pass, but what follows must be
        // plain blanks: "42\v" reads as 42, "42 \v" fails.
        if (!std::isspace(static_cast<unsigned char>(text[i])))
            return false;
        for (++i; i < size; ++i)
            if (!isBlank(text[i]))
                return false;
    }
    out = value;
    return true;
}

}  // namespace

char* formatDecimal(std::uint16_t value, char* end)
{
    char* p = end;
    // The body runs once before the test, so 0 still gives a digit.
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return p;
}

char hexDigit(unsigned n)
{
    return "0123456789ABCDEF"[n & 0xF];
}

bool parseUShort(const std::string& text, std::uint16_t& out)
{
    std::uint32_t value;
    if (!parseBounded(text, 65535u, value))
        return false;
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool parseUnsigned(const std::string& text, unsigned& out)
{
    std::uint32_t value;
    if (!parseBounded(text, 4294967295u, value))
        return false;
    out = value;
    return true;
}

unsigned parseUnsignedOr(const std::string& text, unsigned fallback)
{
    unsigned value;
    return parseUnsigned(text, value) ? value : fallback;
}

}  // namespace halvo
