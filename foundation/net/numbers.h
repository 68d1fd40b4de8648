#ifndef HALVO_FOUNDATION_NET_NUMBERS_H
#define HALVO_FOUNDATION_NET_NUMBERS_H

#include <cstdint>
#include <string>

namespace halvo {

// Writes the decimal digits of value backwards so that they end just before
// end ("0" for 0) and returns the position of the first digit. The buffer
// needs room for 5 digits before end; nothing is terminated.
char* formatDecimal(std::uint16_t value, char* end);

// The n-th character of "0123456789ABCDEF", for n from 0 to 15.
char hexDigit(unsigned n);

// Strict parser of an unsigned 16-bit number: optional blanks (space, TAB,
// LF, CR), an optional "+" that may be followed by further blanks, decimal
// digits, optional trailing blanks. A "+" followed by blanks only reads as 0.
// Fails on an empty or all-blank text, a "-", a "+" at the very end and any
// other character; a value above 65535 fails with errno set to ERANGE. out is
// written only on success.
bool parseUShort(const std::string& text, std::uint16_t& out);

// The same grammar for an unsigned 32-bit number: a value above 4294967295
// fails with errno set to ERANGE.
bool parseUnsigned(const std::string& text, unsigned& out);

// The value parseUnsigned reads, or fallback when it fails.
unsigned parseUnsignedOr(const std::string& text, unsigned fallback);

}  // namespace halvo

#endif
