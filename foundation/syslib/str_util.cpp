/*
 * Formats, trims, replaces and checks C texts, and keeps null-terminated arrays of them. The
 * public validators deal with null and measure the text, then call checks that take a length,
 * which lets the e-mail check test the part before the at sign without copying it. An array
 * carries no length of its own: one helper recounts it on each append, so its closing null must
 * stay in place. When memory runs out, the formatters report with exit status 1, the copying and
 * array routines report and return null, and strn_replace falls back to a cut copy of its source.
 */
#include "foundation/syslib/str_util.h"

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/shell_quote.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

namespace {

const size_t kMaxDomainLength = 255;
// The DNS limit for one label, as 255 is for a whole name.
const size_t kMaxLabelLength = 63;
const size_t kMaxMailnameLength = 245;
const char kMailnamePunctuation[] = ".-_&+'";
const char kSaltAlphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// Spelled out because isspace() follows the locale and is undefined for negative char values.
bool is_white(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_letter_or_digit(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

size_t array_length(char *const *array)
{
    size_t count = 0;
    if (array != nullptr)
        while (array[count] != nullptr)
            ++count;
    return count;
}

// Appends text, which the array takes over; null (text freed) when the array
// cannot grow, the old array still valid then.
char **array_append_owned(char **array, char *text)
{
    // Room for the old entries, the new one and the closing null. A null array counts 0, and
    // realloc then allocates a fresh one.
    size_t count = array_length(array);
    char **grown = static_cast<char **>(realloc(array, (count + 2) * sizeof(char *)));
    if (grown == nullptr) {
        free(text);
        return nullptr;
    }
    grown[count] = text;
    grown[count + 1] = nullptr;
    return grown;
}

bool domain_is_valid(const char *name, size_t length)
{
    if (length < 1 || length > kMaxDomainLength)
        return false;
    if (name[0] == '.' || name[length - 1] == '.')
        return false;
    // Bytes seen in the current label. A dot is refused while this is 0 ("a..b") or after a hyphen
    // ("a-.b"); reading name[i - 1] is in range because the first byte is not a dot.
    size_t label_length = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c == '.') {
            if (label_length == 0 || name[i - 1] == '-')
                return false;
            label_length = 0;
            continue;
        }
        // A hyphen passes only when its label has begun, so "-a" and "a.-b" fail here.
        if (!is_letter_or_digit(c) && !(c == '-' && label_length > 0))
            return false;
        if (++label_length > kMaxLabelLength)
            return false;
    }
    // No dot follows the last label, so its closing hyphen is tested here.
    return name[length - 1] != '-';
}

bool mailname_is_valid(const char *name, size_t length)
{
    if (length < 1 || length > kMaxMailnameLength)
        return false;
    if (name[0] == '.' || name[length - 1] == '.')
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        // The last byte is known not to be a dot, so name[i + 1] stays within length.
        if (c == '.' && name[i + 1] == '.')
            return false;
        // strchr also finds the terminator of the list, so a zero byte has to be excluded first.
        if (!is_letter_or_digit(c) && (c == '\0' || strchr(kMailnamePunctuation, c) == nullptr))
            return false;
    }
    return true;
}

}  // namespace

extern "C" {

char *str_vprintf(const char *format, va_list args)
{
    char *text = nullptr;
    if (vasprintf(&text, format, args) < 0)
        emit_error_message(1, 0, "Cannot allocate memory: %s", strerror(errno));
    return text;
}

char *str_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = str_vprintf(format, args);
    va_end(args);
    return text;
}

void str_tolower(char *text)
{
    if (text == nullptr)
        return;
    for (; *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z')
            *text = static_cast<char>(*text - 'A' + 'a');
}

char *str_tolower_dup(const char *text)
{
    if (text == nullptr)
        return nullptr;
    char *copy = strdup(text);
    if (copy == nullptr) {
        emit_error_message(0, 0, "System error: %s\n", strerror(errno));
        return nullptr;
    }
    str_tolower(copy);
    return copy;
}

char *str_rtrim(char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = strlen(text);
    while (length > 0 && is_white(text[length - 1]))
        --length;
    text[length] = '\0';
    return text;
}

char *str_trim(char *text)
{
    if (text == nullptr)
        return nullptr;
    // Trimming the end first turns an all-blank text into "", where the loop below stops. The
    // returned position may lie inside the buffer, so the caller must free the original pointer.
    str_rtrim(text);
    while (is_white(*text))
        ++text;
    return text;
}

char *str_replace_char(char *source, char *destination, char from, char to)
{
    // Each byte is read and written at the same index, so working in place is sound. A separate
    // destination needs room for the whole source and its terminator. With to as '\0', "a:b" split
    // at ':' becomes "a".
    char *out = destination != nullptr ? destination : source;
    if (source == nullptr)
        return out;
    size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        if (source[i] == from) {
            if (to == '\0')
                break;
            out[i] = to;
        } else {
            out[i] = source[i];
        }
    }
    out[i] = '\0';
    return out;
}

size_t str_copy_bounded(char *destination, const char *source, size_t size)
{
    size_t length = strlen(source);
    if (size > 0) {
        // The test for size above 0 keeps size - 1 from wrapping. "abcdef" with size 4 writes
        // "abc" and returns 6; a result of size or more tells the caller that the text was cut.
        size_t copied = length < size - 1 ? length : size - 1;
        memmove(destination, source, copied);
        destination[copied] = '\0';
    }
    return length;
}

char *strn_replace(const char *source, char *destination, const char *search,
                   const char *replacement, size_t size)
{
    if (destination == nullptr)
        return nullptr;
    if (size == 0)
        return destination;
    if (source == nullptr)
        source = "";
    if (search == nullptr || *search == '\0') {
        str_copy_bounded(destination, source, size);
        return destination;
    }
    if (replacement == nullptr)
        replacement = "";

    // The result is built apart, as the destination may be the source.
    char *work = static_cast<char *>(malloc(size));
    if (work == nullptr) {
        emit_error_message(0, 0, "strn_replace(): %s\n", strerror(errno));
        str_copy_bounded(destination, source, size);
        return destination;
    }

    const size_t search_length = strlen(search);
    const size_t replacement_length = strlen(replacement);
    size_t length = 0;
    bool full = false;
    const char *rest = source;
    for (const char *hit = strstr(rest, search); hit != nullptr; hit = strstr(rest, search)) {
        size_t stretch = static_cast<size_t>(hit - rest);
        // Equality counts as full, which keeps one byte for the terminator. Replacing "." by "--"
        // in "a.b.c" with size 6 gives "a--b": the second "--" would bring the length to 6.
        if (length + stretch >= size) {
            full = true;
            break;
        }
        memcpy(work + length, rest, stretch);
        length += stretch;
        if (length + replacement_length >= size) {
            full = true;
            break;
        }
        memcpy(work + length, replacement, replacement_length);
        length += replacement_length;
        // The search resumes behind the hit in the source, so a replacement that contains the
        // search text is not replaced again.
        rest = hit + search_length;
    }
    if (!full) {
        size_t tail = strlen(rest);
        if (length + tail < size) {
            memcpy(work + length, rest, tail);
            length += tail;
        }
    }
    work[length] = '\0';
    str_copy_bounded(destination, work, size);
    free(work);
    return destination;
}

char **strarray_add(char **array, const char *text)
{
    char *copy = text != nullptr ? strdup(text) : nullptr;
    if (copy == nullptr) {
        // A null text sets no errno, so EINVAL is reported for it.
        halvo_log(LOG_ERR, "System error: %s\n", strerror(text != nullptr ? errno : EINVAL));
        return nullptr;
    }
    char **grown = array_append_owned(array, copy);
    if (grown == nullptr)
        halvo_log(LOG_ERR, "System error: %s\n", strerror(ENOMEM));
    return grown;
}

char **strarray_split(const char *text, const char *separators)
{
    if (text == nullptr)
        return nullptr;
    if (separators == nullptr)
        separators = "";
    char **array = nullptr;
    // With "," as separator, ",a,,b," gives "a", "b" and "". An empty separator list gives the
    // whole text as one piece.
    const char *position = text + strspn(text, separators);
    for (;;) {
        size_t length = strcspn(position, separators);
        char *piece = strndup(position, length);
        if (piece == nullptr) {
            halvo_log(LOG_ERR, "System error: %s\n", strerror(errno));
            strarray_free(array);
            return nullptr;
        }
        char **grown = array_append_owned(array, piece);
        if (grown == nullptr) {
            halvo_log(LOG_ERR, "Unable to add string into array");
            strarray_free(array);
            return nullptr;
        }
        array = grown;
        position += length;
        if (*position == '\0')
            return array;
        position += strspn(position, separators);
        if (*position == '\0') {
            // A trailing separator ends the text with an empty piece.
            position = "";
        }
    }
}

void strarray_free(char **array)
{
    if (array == nullptr)
        return;
    for (char **text = array; *text != nullptr; ++text)
        free(*text);
    free(array);
}

int is_valid_domain(const char *name)
{
    return name != nullptr && domain_is_valid(name, strlen(name)) ? 1 : 0;
}

int is_valid_mailname(const char *name)
{
    return name != nullptr && mailname_is_valid(name, strlen(name)) ? 1 : 0;
}

int is_valid_email(const char *address)
{
    if (address == nullptr)
        return 0;
    const char *at = strchr(address, '@');
    if (at == nullptr)
        return 0;
    // A second at sign falls into the domain part, where it is refused.
    return mailname_is_valid(address, static_cast<size_t>(at - address)) &&
                   domain_is_valid(at + 1, strlen(at + 1))
               ? 1
               : 0;
}

int is_empty(const char *text)
{
    return text == nullptr || *text == '\0' ? 1 : 0;
}

int is_shell_safe(const char *text)
{
    if (text == nullptr)
        return 1;
    for (const unsigned char *byte = reinterpret_cast<const unsigned char *>(text); *byte != 0;
         ++byte)
        if (shell_quoting_class(*byte) != SHELL_CHAR_PLAIN)
            return 0;
    return 1;
}

int random_below(int n)
{
    if (n <= 0)
        return 0;
    srand(static_cast<unsigned>(time(nullptr)));
    // 2147483648 is one above glibc's RAND_MAX, so the quotient stays below n: for n = 10 the
    // largest draw gives 9. The product needs long long.
    return static_cast<int>(static_cast<long long>(n) * rand() / 2147483648LL);
}

void random_salt_chars(char *buffer, size_t count)
{
    // The size less 1 leaves out the terminator, so 64 characters can be drawn.
    for (size_t i = 0; i < count; ++i)
        buffer[i] = kSaltAlphabet[rand() % (sizeof kSaltAlphabet - 1)];
}

}  // extern "C"
