/*
 * Brings domains, mailnames and e-mail addresses into checked form or throws. A single name is
 * converted where it has a domain, folded unless it is an address, and then validated, and the
 * error quotes the text as it stood at that point. The list functions split with listPieces, apply
 * the single-name check to each piece and rebuild with joined, so one bad piece fails the whole
 * list.
 */
#include "foundation/names/MailNames.h"

#include <string.h>

#include <vector>

#include "foundation/errors/Error.h"
#include "foundation/idn/Idn.h"
#include "foundation/syslib/str_util.h"

namespace halvo {
namespace names {

namespace {

// Runs of separators yield no pieces: ", a,,b" gives "a" and "b". After the last piece start
// becomes size + 1, which ends the loop.
std::vector<std::string> listPieces(const std::string& text, const char* listSeparators) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    while (start < text.size()) {
        const std::string::size_type end = text.find_first_of(listSeparators, start);
        const std::string::size_type stop = end == std::string::npos ? text.size() : end;
        if (stop > start)
            pieces.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return pieces;
}

// A comma goes in once text is non-empty, which relies on listPieces never returning an empty
// piece.
std::string joined(const std::vector<std::string>& pieces) {
    std::string text;
    for (const std::string& piece : pieces)
        text += (text.empty() ? "" : ",") + piece;
    return text;
}

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

}  // namespace

// For the five bytes "Ab", NUL, "Cd" the stretches start at 0 and 3, and the next start, 6, ends
// the loop.
std::string foldedName(const std::string& name) {
    std::string folded = name;
    // str_tolower stops at a NUL: each NUL-terminated stretch in turn.
    for (std::string::size_type start = 0; start < folded.size(); start += strlen(&folded[start]) + 1)
        str_tolower(&folded[start]);
    return folded;
}

// Folding works in place and keeps the length, so names of different size are told apart without
// folding.
bool sameName(const std::string& first, const std::string& second) {
    return first.size() == second.size() && foldedName(first) == foldedName(second);
}

std::string checkedDomainName(const std::string& domain) {
    // A name with a NUL skips the conversion, which would see only the part before it and could
    // accept that. It is refused below with its full text.
    const std::string ascii = foldedName(holdsNul(domain) ? domain : idn::toAscii(domain));
    if (holdsNul(ascii) || !is_valid_domain(ascii.c_str()))
        throw halvo::Error(ascii + " - domain has incorrect format.");
    return ascii;
}

std::string checkedDomainList(const std::string& domains, const char* separators) {
    std::vector<std::string> pieces = listPieces(domains, separators);
    for (std::string& piece : pieces)
        piece = checkedDomainName(piece);
    return joined(pieces);
}

std::string checkedMailname(const std::string& mailname) {
    const std::string folded = foldedName(mailname);
    // The validators read C strings, so the NUL check has to come first.
    if (holdsNul(folded) || !is_valid_mailname(folded.c_str()))
        throw halvo::Error(folded + " - local part of mailname has incorrect format.");
    return folded;
}

std::string checkedMailnameList(const std::string& mailnames) {
    std::vector<std::string> pieces = listPieces(mailnames, ", ");
    for (std::string& piece : pieces)
        piece = checkedMailname(piece);
    return joined(pieces);
}

std::string checkedEmailAddress(const std::string& address) {
    // The address keeps its capitals, and a NUL bypasses the conversion as in checkedDomainName.
    const std::string ascii = holdsNul(address) ? address : idn::emailToAscii(address);
    if (holdsNul(ascii) || !is_valid_email(ascii.c_str()))
        throw halvo::Error(ascii + " - e-mail address has incorrect format.");
    return ascii;
}

}  // namespace names
}  // namespace halvo
