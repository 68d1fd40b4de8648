#include "tools/common/decimal/IntToDecimal.h"

#include "foundation/net/numbers.h"

namespace halvo {

char* intToDecimal(int value, char* end)
{
    char* p = end;
    if (value >= 0) {
        do {
            *--p = hexDigit(static_cast<unsigned>(value % 10));
            value /= 10;
        } while (value != 0);
        return p;
    }
    // A truncating division leaves a remainder of 0 or below: its distance
    // from 0 is the digit.
    do {
        *--p = hexDigit(static_cast<unsigned>(-(value % 10)));
        value /= 10;
    } while (value != 0);
    *--p = '-';
    return p;
}

std::string intToDecimalText(int value)
{
    char buffer[16];
    char* const end = buffer + sizeof buffer;
    return std::string(intToDecimal(value, end), end);
}

}  // namespace halvo
