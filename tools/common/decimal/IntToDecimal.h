#ifndef HALVO_TOOLS_COMMON_DECIMAL_INTTODECIMAL_H
#define HALVO_TOOLS_COMMON_DECIMAL_INTTODECIMAL_H

#include <string>

namespace halvo {

// Writes the decimal digits of value backwards so that they end just before
// end, with one "-" before them for a negative value, and returns the
// position of the first character written; the text is [result, end), with
// no terminating zero. The buffer needs 11 characters before end. The value
// is never negated, so the smallest int is written without overflow.
char* intToDecimal(int value, char* end);

// The same digits as a string.
std::string intToDecimalText(int value);

}  // namespace halvo

#endif
