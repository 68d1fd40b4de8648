// IDN conversion of names, addresses and URLs on arbitrary text, through the
// class-based and the procedural forms. What must hold: the ASCII form of a
// name is plain ASCII, converts to itself, and (for a name without an ACE
// prefix of its own) comes back from its UTF-8 form; both forms agree on the
// result or on the refusal and its code; an address keeps its local part and
// at sign and gets its domain's ASCII form; an ASCII URL that converts comes
// back unchanged.

#include "foundation/idn/Idn.h"
#include "foundation/syslib/idn_proc.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

namespace idn = halvo::idn;

void require(bool condition, const char* what, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "idn: %s: \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

bool isAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The result of a class-based conversion, or nothing with the refusal's code.
template <class Conversion>
std::optional<std::string> attempt(Conversion conversion, const std::string& text, int& code)
{
    code = 0;
    try {
        return conversion(text);
    } catch (const idn::IdnaError& error) {
        require(error.code() != 0, "refusal with code 0", text);
        code = error.code();
        return std::nullopt;
    }
}

// The result of a procedural conversion, freed, or nothing with its code.
std::optional<std::string> taken(char* converted, int& code)
{
    code = converted == nullptr ? idn_last_error : 0;
    if (converted == nullptr)
        return std::nullopt;
    std::string text(converted);
    std::free(converted);
    return text;
}

void checkName(const std::string& name)
{
    int code = 0, procCode = 0;
    const std::optional<std::string> ascii = attempt(idn::toAscii, name, code);
    require(ascii == taken(idn_toascii(name.c_str()), procCode) && code == procCode,
            "the two forms differ on toAscii", name);
    const std::optional<std::string> utf8 = attempt(idn::toUnicode, name, code);
    require(utf8 == taken(idn_toutf8(name.c_str()), procCode) && code == procCode,
            "the two forms differ on toUnicode", name);
    if (!ascii)
        return;

    require(isAscii(*ascii), "ASCII form with other bytes", name);
    require(attempt(idn::toAscii, *ascii, code) == ascii, "ASCII form does not convert to itself", name);
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("xn--") == std::string::npos) {
        const std::optional<std::string> back = attempt(idn::toUnicode, *ascii, code);
        require(back.has_value(), "ASCII form has no UTF-8 form", name);
        require(attempt(idn::toAscii, *back, code) == ascii, "UTF-8 form of the ASCII form converts otherwise",
                name);
    }
}

void checkAddress(const std::string& address)
{
    int code = 0, procCode = 0;
    const std::optional<std::string> ascii = attempt(idn::emailToAscii, address, code);
    const std::optional<std::string> proc = taken(idn_email_toascii(address.c_str()), procCode);
    const std::string::size_type at = address.find('@');
    if (at == std::string::npos) {
        require(ascii == address, "address without an at sign changed", address);
        require(!proc, "procedural form converted an address without an at sign", address);
        return;
    }
    require(ascii == proc, "the two forms differ on an address", address);
    const std::optional<std::string> domain = attempt(idn::toAscii, address.substr(at + 1), code);
    require(ascii.has_value() == domain.has_value(), "address converts unlike its domain", address);
    if (ascii)
        require(*ascii == address.substr(0, at + 1) + *domain, "address other than its parts", address);
}

int devNull = -1;
int savedStderr = -1;

void checkUrl(const std::string& url)
{
    // Its refusals go to both streams, one line per input: stderr is the
    // null device meanwhile, so that the fuzzer's log stays readable.
    std::fflush(stderr);
    dup2(devNull, 2);
    const char* converted = idn_url_toascii(url.c_str());
    std::fflush(stderr);
    dup2(savedStderr, 2);
    if (converted == nullptr)
        return;
    const std::string result(converted);
    require(result.size() < 4096, "URL beyond its buffer", url);
    if (isAscii(url) && url.size() < 4096)
        require(result == url, "ASCII URL changed", url);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Nothing of the fuzzer's goes to stdout.
    require(std::freopen("/dev/null", "w", stdout) != nullptr, "stdout to /dev/null", "");
    devNull = fileno(stdout);
    savedStderr = dup(2);
    require(savedStderr >= 0, "dup of stderr", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The conversions read C texts: the input ends at its first NUL.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    checkName(text);
    checkAddress(text);
    checkUrl(text);
    return 0;
}
