// The mail-name unit's checks, which mxadm and the split tools run on the
// domains, mailnames, lists and addresses of their command lines, on
// arbitrary text. The first byte picks the check, the rest is the text. What
// must hold: whatever passes is what the validators accept (every piece of a
// list a valid domain or mailname), holds no blank, line feed, slash or NUL,
// is folded (domains and mailnames: no capital left; a mailname is the
// folded text), and passes the same check again unchanged; a refusal is one
// of the two exceptions the checks document.

#include "foundation/idn/IdnaError.h"
#include "foundation/names/MailNames.h"
#include "foundation/syslib/str_util.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace halvo::names;

void require(bool condition, const char* what, const std::string& text)
{
    if (!condition) {
        std::fprintf(stderr, "name_checks: %s: \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

bool folded(const std::string& text)
{
    return text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos && foldedName(text) == text;
}

bool plain(const std::string& text)
{
    return text.find_first_of(std::string(" \t\r\n/\0", 7)) == std::string::npos;
}

std::vector<std::string> commaPieces(const std::string& text)
{
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            return pieces;
        start = comma + 1;
    }
}

void checkOnce(unsigned which, const std::string& text)
{
    switch (which % 6) {
    case 0: {
        const std::string domain = checkedDomainName(text);
        require(is_valid_domain(domain.c_str()) == 1, "domain not valid", domain);
        require(plain(domain), "domain not plain", domain);
        require(folded(domain), "domain not folded", domain);
        require(checkedDomainName(domain) == domain, "domain changed by a second check", domain);
        break;
    }
    case 1:
    case 2: {
        const char* separators = which % 6 == 1 ? ", " : ",";
        const std::string list = checkedDomainList(text, separators);
        require(plain(list), "domain list not plain", list);
        require(folded(list), "domain list not folded", list);
        if (!list.empty())
            for (const std::string& piece : commaPieces(list))
                require(is_valid_domain(piece.c_str()) == 1, "list piece not a valid domain", piece);
        require(checkedDomainList(list, separators) == list, "domain list changed by a second check", list);
        break;
    }
    case 3: {
        const std::string mailname = checkedMailname(text);
        require(mailname == foldedName(text), "mailname not the folded text", text);
        require(folded(mailname), "mailname not folded", mailname);
        require(is_valid_mailname(mailname.c_str()) == 1 && plain(mailname), "mailname not valid", mailname);
        require(checkedMailname(mailname) == mailname, "mailname changed by a second check", mailname);
        break;
    }
    case 4: {
        const std::string list = checkedMailnameList(text);
        require(plain(list), "mailname list not plain", list);
        require(folded(list), "mailname list not folded", list);
        if (!list.empty())
            for (const std::string& piece : commaPieces(list))
                require(is_valid_mailname(piece.c_str()) == 1, "list piece not a valid mailname", piece);
        require(checkedMailnameList(list) == list, "mailname list changed by a second check", list);
        break;
    }
    default: {
        const std::string address = checkedEmailAddress(text);
        require(is_valid_email(address.c_str()) == 1 && plain(address), "address not valid", address);
        require(checkedEmailAddress(address) == address, "address changed by a second check", address);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        checkOnce(data[0], text);
    } catch (const std::runtime_error&) {
    } catch (const halvo::idn::IdnaError&) {
    }
    return 0;
}
