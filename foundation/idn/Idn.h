#ifndef HALVO_FOUNDATION_IDN_IDN_H
#define HALVO_FOUNDATION_IDN_IDN_H

#include "foundation/idn/IdnaError.h"

#include <string>

namespace halvo {
namespace idn {

// The ASCII (IDNA) form of a UTF-8 domain name through libidn, without flags:
// unassigned code points are refused, the STD3 rules are not applied, ASCII
// labels pass unchanged (no lower-casing). Throws IdnaError with libidn's
// code when it refuses the name, std::bad_alloc when libidn runs out of
// memory.
std::string toAscii(const std::string& domain);

// The UTF-8 form of an ASCII-compatible domain name; fails as toAscii.
std::string toUnicode(const std::string& domain);

// The address with everything after the first at sign converted by toAscii;
// the local part and the at sign stay as they are, and a text without an at
// sign comes back unchanged.
std::string emailToAscii(const std::string& address);

}  // namespace idn
}  // namespace halvo

#endif
