/*
 * Turns the text of a maildirsize file into quotas and summed usage. The entry function cuts the
 * text at newlines and hands each slice to a line parser, which calls the number parsers. Those
 * take the position by reference and leave it just past the last digit they read, so each step
 * continues where the one before stopped. The quotas are stored as soon as the header parses,
 * while the usage sums stay in locals until the last line is through, so a bad usage line still
 * leaves the quotas filled in.
 */
#include "mail/files/maildirsize_text.h"

#include <string.h>

namespace {

bool is_digit(char character)
{
    return character >= '0' && character <= '9';
}

bool is_blank(char character)
{
    return character == ' ' || character == '\t';
}

// Decimal digits at *position (at least one) into an unsigned value; false
// when there are none or the value does not fit.
bool parse_unsigned(const char *&position, const char *end, uint64_t *value)
{
    if (position == end || !is_digit(*position))
        return false;
    uint64_t result = 0;
    for (; position != end && is_digit(*position); ++position) {
        const unsigned digit = static_cast<unsigned>(*position - '0');
        // Stops before a value can wrap: 18446744073709551615 passes, while a last digit of 6
        // makes the addition overflow and the number is refused.
        if (__builtin_mul_overflow(result, 10u, &result) || __builtin_add_overflow(result, digit, &result))
            return false;
    }
    *value = result;
    return true;
}

// An optional "-" and decimal digits into a signed 64-bit value.
bool parse_signed(const char *&position, const char *end, int64_t *value)
{
    const bool negative = position != end && *position == '-';
    if (negative)
        ++position;
    uint64_t magnitude = 0;
    if (!parse_unsigned(position, end, &magnitude))
        return false;
    // The negative side reaches one further: -9223372036854775808 is accepted, the same digits
    // without the sign are not.
    const uint64_t limit = negative ? static_cast<uint64_t>(INT64_MAX) + 1 : static_cast<uint64_t>(INT64_MAX);
    if (magnitude > limit)
        return false;
    *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return true;
}

bool begins_with_number(const char *position, const char *end)
{
    if (position != end && *position == '-')
        ++position;
    return position != end && is_digit(*position);
}

// The header line [begin, end) without its newline.
bool parse_header(const char *position, const char *end, maildirsize_contents *contents)
{
    // "-5S" begins with a number and is then refused as negative, whereas "S" takes this branch
    // and means no limits.
    if (!begins_with_number(position, end)) {
        contents->byte_quota = 0;
        contents->count_quota = 0;
        return true;
    }
    int64_t byte_quota = 0;
    if (!parse_signed(position, end, &byte_quota) || byte_quota < 0 || position == end)
        return false;
    const char unit = *position++;
    uint64_t count_quota = 0;
    // For "1000S" the count quota stays 0; for "1000S,50C" the position is now at the comma, and
    // 50 is read next.
    if (unit == 'S' && position == end) {
        // "<bytes>S" alone: no count quota.
    } else {
        if (position == end || *position != ',')
            return false;
        ++position;
        if (!parse_unsigned(position, end, &count_quota))
            return false;
        if (position == end || *position != 'C' || position + 1 != end)
            return false;
    }
    contents->byte_quota = byte_quota;
    contents->count_quota = count_quota;
    return true;
}

// One usage line [begin, end) without its newline.
bool parse_usage_line(const char *position, const char *end, int64_t *bytes, int64_t *count)
{
    while (position != end && is_blank(*position))
        ++position;
    if (!parse_signed(position, end, bytes))
        return false;
    if (position == end || !is_blank(*position))
        return false;
    while (position != end && is_blank(*position))
        ++position;
    return parse_signed(position, end, count) && position == end;
}

}  // namespace

extern "C" maildirsize_verdict maildirsize_parse(const char *text, size_t length,
                                                 maildirsize_contents *contents)
{
    // Set before the first return, so a text refused before its header parses reads as unlimited
    // with zero usage.
    contents->byte_quota = MAILDIRSIZE_NO_BYTE_LIMIT;
    contents->count_quota = MAILDIRSIZE_NO_COUNT_LIMIT;
    contents->bytes = 0;
    contents->count = 0;
    contents->usage_lines = 0;
    if (length >= MAILDIRSIZE_MAX_LENGTH)
        return MAILDIRSIZE_TOO_LARGE;

    const char *const end = text + length;
    const char *newline = static_cast<const char *>(memchr(text, '\n', length));
    if (newline == nullptr || !parse_header(text, newline, contents))
        return MAILDIRSIZE_BAD_HEADER;

    // Deltas may be negative: the lines "1000 1" and "-400 -1" leave 600 bytes and 0 messages.
    int64_t bytes = 0;
    int64_t count = 0;
    size_t lines = 0;
    // A final newline puts line at end and finishes the loop, so a header alone gives zero usage
    // lines.
    for (const char *line = newline + 1; line != end; line = newline + 1) {
        newline = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
        int64_t line_bytes = 0;
        int64_t line_count = 0;
        if (newline == nullptr || !parse_usage_line(line, newline, &line_bytes, &line_count) ||
            __builtin_add_overflow(bytes, line_bytes, &bytes) ||
            __builtin_add_overflow(count, line_count, &count))
            return MAILDIRSIZE_BAD_LINE;
        ++lines;
    }
    contents->bytes = bytes;
    contents->count = count;
    contents->usage_lines = lines;
    return MAILDIRSIZE_PARSED;
}
