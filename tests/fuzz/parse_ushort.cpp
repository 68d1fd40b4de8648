// The strict number parser on arbitrary text. On success the text is blanks,
// an optional "+" and blanks, the digits of the value (none only after a
// "+"), and blanks after one white-space character; the value prints and
// parses back to itself. On failure the result is left alone, and ERANGE
// means the digits stand for more than 65535.

#include "foundation/net/numbers.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition, const char* what, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "parse_ushort: %s: \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::uint16_t untouched = 0xBEEF;
    std::uint16_t value = untouched;
    errno = 0;
    const bool parsed = halvo::parseUShort(text, value);
    const int error = errno;

    // The first run of digits, and what comes before and after it.
    std::string::size_type first = 0;
    while (first < text.size() && !isDigit(text[first]))
        ++first;
    std::string::size_type last = first;
    while (last < text.size() && isDigit(text[last]))
        ++last;
    const std::string digits = text.substr(first, last - first);
    std::string::size_type significant = digits.find_first_not_of('0');
    const std::string number = significant == std::string::npos ? "" : digits.substr(significant);

    if (!parsed) {
        require(value == untouched, "failure wrote the result", text);
        if (error == ERANGE)
            require(number.size() > 5 || (number.size() == 5 && number > "65535"), "ERANGE for a small number",
                    text);
        return 0;
    }

    require(number.size() <= 5, "too many digits accepted", text);
    const unsigned long expected = number.empty() ? 0 : std::stoul(number);
    require(expected == value, "value other than its digits", text);

    // Before the digits: blanks, or blanks, "+" and blanks.
    std::string::size_type i = 0;
    while (i < first && isBlank(text[i]))
        ++i;
    if (i < first && text[i] == '+')
        for (++i; i < first && isBlank(text[i]);)
            ++i;
    require(i == first, "characters other than blanks and one \"+\" before the digits", text);
    if (digits.empty()) {
        require(text.find('+') != std::string::npos && value == 0, "a number without digits", text);
    } else if (last < text.size()) {
        require(std::isspace(static_cast<unsigned char>(text[last])) != 0, "no white space after the digits", text);
        for (i = last + 1; i < text.size(); ++i)
            require(isBlank(text[i]), "characters other than blanks after the digits", text);
    }

    std::uint16_t again = untouched;
    require(halvo::parseUShort(std::to_string(value), again) && again == value, "printed value parses otherwise",
            text);
    return 0;
}
