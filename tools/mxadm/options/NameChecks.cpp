/*
 * Turns names and lists of names into the form a command goes on with, or throws at the first one
 * refused. Lists are split, each piece passes the single-name check, and the pieces are joined
 * again with commas. Domains and addresses are converted before they are checked, so callers must
 * use the returned text, not their input.
 */
#include "tools/mxadm/options/NameChecks.h"

#include <stdexcept>
#include <vector>

#include "foundation/idn/Idn.h"
#include "foundation/syslib/str_util.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

// The separators of the autoresponder lists (autoresponder.h).
std::vector<std::string> listPieces(const std::string& text, const char* listSeparators = ", ") {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find_first_of(listSeparators, start);
        const std::string::size_type stop = end == std::string::npos ? text.size() : end;
        // Neighbouring separators leave an empty piece: in "a, b" the comma ends "a" at 1, the
        // blank at 2 adds nothing, and "b" starts at 3.
        if (stop > start)
            pieces.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return pieces;
}

std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces)
        text += (text.empty() ? "" : ",") + piece;
    return text;
}

}  // namespace

std::string checkedDomainName(const std::string& domain) {
    // A NUL would cut the name short for the conversion and the checks.
    const std::string ascii = domain.find('\0') == std::string::npos ? idn::toAscii(domain) : domain;
    if (ascii.find('\0') != std::string::npos || !is_valid_domain(ascii.c_str()))
        throw std::runtime_error(ascii + " - domain has incorrect format.");
    return ascii;
}

// One refused piece fails the whole list, while a text of separators only gives an empty result
// without an error.
std::string checkedDomainList(const std::string& domains, const char* separators) {
    std::vector<std::string> pieces = listPieces(domains, separators);
    for (std::string& piece : pieces)
        piece = checkedDomainName(piece);
    return joined(pieces);
}

// Returns the argument itself, so the result must not outlive the string passed in.
const std::string& checkedMailname(const std::string& mailname) {
    if (mailname.find('\0') != std::string::npos || !is_valid_mailname(mailname.c_str()))
        throw std::runtime_error(mailname + " - local part of mailname has incorrect format.");
    return mailname;
}

std::string checkedMailnameList(const std::string& mailnames) {
    const std::vector<std::string> pieces = listPieces(mailnames);
    for (const std::string& piece : pieces)
        checkedMailname(piece);
    return joined(pieces);
}

std::string checkedEmailAddress(const std::string& address) {
    const std::string ascii =
        address.find('\0') == std::string::npos ? idn::emailToAscii(address) : address;
    // An address holding a NUL arrives here unconverted and is refused, its original text in the
    // message.
    if (ascii.find('\0') != std::string::npos || !is_valid_email(ascii.c_str()))
        throw std::runtime_error(ascii + " - e-mail address has incorrect format.");
    return ascii;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
