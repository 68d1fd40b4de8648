/*
 * Reads JSON in place from a writable, NUL-terminated text: a cursor moves through the buffer and
 * strings are decoded over their own bytes. A caller opens a container with a begin call, tries
 * the matching end call to catch an empty one, then alternates between reading a value and asking
 * the next call whether more follows. Failures are kept in the reader's error_code, which the
 * reading calls do not clear, so it must be checked before going on. The skip functions pass over
 * whole values with the same primitives, and json_reader_error_text turns the reader's state into
 * a report.
 */
#include "tools/split/json/JsonReader.h"

#include <ctype.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The three default functions take a context only to fit JsonAllocator and ignore it, so
// json_allocator_default can carry NULL there.
void *default_malloc(void *, size_t size) {
    return malloc(size);
}

void *default_realloc(void *, void *block, size_t size) {
    return realloc(block, size);
}

void default_free(void *, void *block) {
    free(block);
}

// Indexed directly by error code in json_error_message, so a text must stay at the position equal
// to its code. A text holding %s gets the reader's error_argument from append_message.
const char *const error_messages[] = {
    "OK, no error.",
    "JSON array or object has ended.",
    "JSON document has ended prematurely. Check that all strings are properly ended.",
    "Any value is expected, but was not found.",
    "Number is expected.",
    "Number value is out of range for expected type.",
    "Invalid or unsupported number format. Check that there are no floating point numbers.",
    "String is expected.",
    "Invalid escape sequence found in string.",
    "Invalid character found in string. Check that strings do not contain control characters.",
    "Invalid or unsupported Unicode character or escape sequence found in string. UTF8 encoded "
    "characters and '\\u' escape sequences are not supported.",
    "JSON object is expected.",
    "JSON name separator (':') is expected inside an object.",
    "JSON value separator (',') or end of object is expected.",
    "Some required fields are missing from the JSON object. Check that input JSON document "
    "conforms to schema.",
    "JSON array is expected.",
    "JSON value separator (',') or end of array is expected.",
    "Boolean value is expected.",
    "'null' is expected.",
    "'null' is unexpected in this context. Check that input JSON document conforms to schema.",
    "Failed to allocate memory.",
    "Encountered an object field \"%s\" not present in JSON schema. Remove excessive data from "
    "input JSON document or allow skipping unknown fields.",
    "Encountered a duplicate field \"%s\" in a JSON object. Remove duplicates from input JSON "
    "document or disable duplicate fields check.",
    "Custom JSON value constraint failed: %s.",
    "JSON arrays and objects are nested too deeply (more than 256 levels).",
};

char empty_text[1];
JsonReader default_reader;

// Returns the code so that callers can record and return it in one statement. It replaces an
// earlier code and leaves the position alone, so a caller that wants another offset in the report
// sets the position as well.
int fail(JsonReader *reader, int code) {
    reader->error_code = code;
    return code;
}

char current(const JsonReader *reader) {
    return *reader->position;
}

// Consumes `symbol` after white space: 1 when it stood there.
int consume(JsonReader *reader, char symbol) {
    // The white space stays consumed even when the symbol is missing, so an error raised next
    // points at the offending character and not at the blanks before it.
    json_skip_space(reader);
    if (current(reader) != symbol)
        return 0;
    ++reader->position;
    return 1;
}

int begin_container(JsonReader *reader, char opening, int code) {
    return consume(reader, opening) ? 0 : fail(reader, code);
}

// Has three outcomes: 0 after a comma (another element follows), 1 after the closing symbol,
// otherwise the error code. Only the last is stored in the reader, so reaching the end is not an
// error.
int next_in_container(JsonReader *reader, char closing, int code) {
    if (consume(reader, ','))
        return 0;
    if (consume(reader, closing))
        return 1;
    return fail(reader, code);
}

// Whether `literal` stands at the position (strncmp stops at the text's NUL).
int literal_at(const JsonReader *reader, const char *literal) {
    return strncmp(reader->position, literal, strlen(literal)) == 0;
}

// After a converted integer: a fraction or an exponent makes it none.
int followed_by_fraction(const char *end) {
    return *end == '.' || *end == 'e' || *end == 'E';
}

int is_digit(char c) {
    // The cast is needed because isdigit is undefined for negative values other than EOF, which a
    // plain char may hold.
    return isdigit(static_cast<unsigned char>(c));
}

// Moves past at least one digit; code 6 when there is none.
int skip_digits(JsonReader *reader, int code) {
    // The caller's code is what gets reported: json_skip_number passes one for a missing integer
    // part and another for missing digits after '.' or the exponent.
    if (!is_digit(current(reader)))
        return fail(reader, code);
    while (is_digit(current(reader)))
        ++reader->position;
    return 0;
}

// The conversion of strtoll / strtoull at the position: errno is cleared for
// the call, so that an earlier ERANGE of the process cannot turn a number in
// range into an overflow, and left as it was unless the number overflowed.
template <typename Number, typename Convert>
Number convert_integer(JsonReader *reader, Convert convert) {
    char *end = NULL;
    const int saved_errno = errno;
    errno = 0;
    const Number value = convert(reader->position, &end, 0);
    const int overflow = errno == ERANGE;
    if (!overflow)
        errno = saved_errno;
    // An unmoved end pointer means there was nothing to convert. The position stays put here and
    // on overflow, so the report shows where the conversion began.
    if (end == reader->position) {
        fail(reader, JSON_ERROR_NUMBER_EXPECTED);
        return 0;
    }
    if (overflow) {
        fail(reader, JSON_ERROR_NUMBER_RANGE);
        return 0;
    }
    // The position moves before the fraction check, so for "1.5" the format error points at the
    // '.', and the result is 0 rather than 1.
    reader->position = end;
    if (followed_by_fraction(end)) {
        fail(reader, JSON_ERROR_NUMBER_FORMAT);
        return 0;
    }
    return value;
}

// Wraps a skip of a nested array or object in the depth bound.
template <typename Skip>
int nested(JsonReader *reader, Skip skip) {
    // Blanks are skipped before the depth test so that a too-deep error points at the bracket
    // itself.
    json_skip_space(reader);
    if (reader->depth >= JSON_MAX_DEPTH)
        return fail(reader, JSON_ERROR_TOO_DEEP);
    // The depth bounds the recursion from json_skip_value through the array and object skips. A
    // return inside the callable only leaves the callable, so the decrement below also runs after
    // a failure.
    ++reader->depth;
    skip();
    --reader->depth;
    return reader->error_code;
}

// Appends one piece to the report: a piece that does not fit is cut, one
// that snprintf refuses is dropped; the next goes after what was written.
void append(char *buffer, size_t size, size_t *length, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

void append(char *buffer, size_t size, size_t *length, const char *format, ...) {
    // Once only the closing NUL fits, further pieces are ignored.
    if (*length + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(buffer + *length, size - *length, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote, so a cut piece is measured with
    // strlen. With size 1024 and length 1000, a piece of 50 characters leaves 23 in the buffer and
    // length at 1023, after which later calls return at once.
    if (written < 0)
        buffer[*length] = '\0';
    else if (static_cast<size_t>(written) < size - *length)
        *length += static_cast<size_t>(written);
    else
        *length = strlen(buffer);
}

// The message of the code with the error argument, where its only format
// directive is one %s.
void append_message(char *buffer, size_t size, size_t *length, const JsonReader *reader) {
    const char *message = json_error_message(reader->error_code);
    const char *directive = strstr(message, "%s");
    // The message serves as a format only if it has one %s and no other '%' before or after it.
    // Anything else is printed as plain data, so a stray '%' cannot make vsnprintf fetch an
    // argument that was not passed.
    if (directive == NULL || strchr(directive + 2, '%') != NULL ||
        memchr(message, '%', static_cast<size_t>(directive - message)) != NULL) {
        append(buffer, size, length, "%s", message);
        return;
    }
    const char *argument = reader->error_argument != NULL ? reader->error_argument : "N/A";
    // The message is one of the table's texts, checked above to hold one %s.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    append(buffer, size, length, message, argument);
#pragma GCC diagnostic pop
}

}  // namespace

const JsonAllocator json_allocator_default = {NULL, default_malloc, default_realloc, default_free};

// Returns NULL for a NULL text or a failed allocation. The text is not copied: it must be writable
// and outlive the reader and the strings read from it. The allocator is copied, so the caller's
// struct need not live on.
JsonReader *json_reader_create(char *text, const JsonAllocator *allocator) {
    if (text == NULL)
        return NULL;
    const JsonAllocator *chosen = allocator != NULL ? allocator : &json_allocator_default;
    JsonReader *reader =
        static_cast<JsonReader *>(chosen->malloc(chosen->context, sizeof(JsonReader)));
    if (reader == NULL)
        return NULL;
    reader->text_start = text;
    reader->position = text;
    reader->error_argument = NULL;
    reader->error_code = JSON_OK;
    reader->allocator = *chosen;
    reader->depth = 0;
    return reader;
}

void json_reader_destroy(JsonReader *reader) {
    if (reader == NULL)
        return;
    // The allocator is stored inside the block being freed, so it is copied out first.
    const JsonAllocator allocator = reader->allocator;
    allocator.free(allocator.context, reader);
}

// Hands out the single static reader after resetting it, so each call discards the state an
// earlier user left in it. It was not obtained from an allocator and must not go to
// json_reader_destroy.
JsonReader *json_reader_default(const JsonAllocator *allocator) {
    empty_text[0] = '\0';
    default_reader.text_start = empty_text;
    default_reader.position = empty_text;
    default_reader.error_argument = NULL;
    default_reader.error_code = JSON_OK;
    default_reader.allocator = allocator != NULL ? *allocator : json_allocator_default;
    default_reader.depth = 0;
    return &default_reader;
}

const char *json_error_message(int code) {
    if (code < 0 || code >= static_cast<int>(sizeof error_messages / sizeof error_messages[0]))
        return "unknown error code";
    return error_messages[code];
}

const char *json_reader_error_text(const JsonReader *reader) {
    // The result points into this static buffer and is overwritten by the next call, so it has to
    // be used or copied before then.
    static char buffer[1024];
    const size_t size = sizeof buffer;
    size_t length = 0;
    buffer[0] = '\0';
    if (reader->error_code == JSON_OK) {
        append(buffer, size, &length, "%s", json_error_message(JSON_OK));
        return buffer;
    }
    append_message(buffer, size, &length, reader);
    append(buffer, size, &length, " Error occured at offset %zu",
           static_cast<size_t>(reader->position - reader->text_start));
    // Printable ASCII is shown as it is, other bytes in hex: a tab appears as '\x09' and the end
    // of the text as '\x00'.
    const unsigned char character = static_cast<unsigned char>(*reader->position);
    if (character >= 0x20 && character <= 0x7E)
        append(buffer, size, &length, ", character '%c'. ", character);
    else
        append(buffer, size, &length, ", character '\\x%.02x'. ", character);
    // A number overflow also shows up here, because convert_integer leaves ERANGE in errno in that
    // case.
    const int error = errno;
    if (error != 0)
        append(buffer, size, &length, "Also system error occured: %s (%d).", strerror(error), error);
    return buffer;
}

// The peek functions test one character and neither move the position nor skip blanks, so
// json_skip_space has to come first. A match is only a hint: 'f' or 't' is checked as a whole
// literal by json_read_bool.
int json_peek_bool(const JsonReader *reader) {
    return current(reader) == 'f' || current(reader) == 't';
}

int json_peek_null(const JsonReader *reader) {
    return current(reader) == 'n';
}

int json_peek_string(const JsonReader *reader) {
    return current(reader) == '"';
}

int json_peek_object(const JsonReader *reader) {
    return current(reader) == '{';
}

int json_peek_array(const JsonReader *reader) {
    return current(reader) == '[';
}

int json_peek_number(const JsonReader *reader) {
    return current(reader) == '-' || is_digit(current(reader));
}

void json_skip_space(JsonReader *reader) {
    while (isspace(static_cast<unsigned char>(current(reader))))
        ++reader->position;
}

int json_object_begin(JsonReader *reader) {
    return begin_container(reader, '{', JSON_ERROR_OBJECT_EXPECTED);
}

// Meant for the moment after json_object_begin: 1 means the object was empty and is now closed. A
// 0 records no error, and the caller goes on to the first name.
int json_object_end(JsonReader *reader) {
    return consume(reader, '}');
}

int json_object_next(JsonReader *reader) {
    return next_in_container(reader, '}', JSON_ERROR_OBJECT_SEPARATOR);
}

int json_array_begin(JsonReader *reader) {
    return begin_container(reader, '[', JSON_ERROR_ARRAY_EXPECTED);
}

int json_array_end(JsonReader *reader) {
    return consume(reader, ']');
}

int json_array_next(JsonReader *reader) {
    return next_in_container(reader, ']', JSON_ERROR_ARRAY_SEPARATOR);
}

// Returns a pointer into the reader's text, not a new allocation. Decoding can overwrite the bytes
// being read because an escape of two characters becomes one, so `out` never passes `in`: a\nb
// takes four bytes in the text and three once decoded, plus the NUL.
char *json_read_string(JsonReader *reader) {
    json_skip_space(reader);
    if (current(reader) != '"') {
        fail(reader, current(reader) == '\0' ? JSON_ERROR_PREMATURE_END : JSON_ERROR_STRING_EXPECTED);
        return NULL;
    }
    char *const opening = reader->position;
    char *const decoded = opening + 1;
    char *in = decoded;
    char *out = decoded;
    for (;;) {
        const char c = *in;
        if (c == '"') {
            *out = '\0';
            // Continues behind the closing quote, which the NUL has just replaced if the string
            // had no escapes.
            reader->position = in + 1;
            return decoded;
        }
        if (c == '\0') {
            // The position still stands at the opening quote, so the report names the string that
            // was not closed.
            fail(reader, JSON_ERROR_PREMATURE_END);
            return NULL;
        }
        if (c == '\\') {
            const char *replacement = NULL;
            // Looking one character ahead stays within the text: if the backslash is the last
            // character, in[1] is the NUL and ends in the default case.
            switch (in[1]) {
                case '"': replacement = "\""; break;
                case '/': replacement = "/"; break;
                case '\\': replacement = "\\"; break;
                case 'b': replacement = "\b"; break;
                case 'f': replacement = "\f"; break;
                case 'n': replacement = "\n"; break;
                case 'r': replacement = "\r"; break;
                case 't': replacement = "\t"; break;
                case 'u':
                    if (strncmp(in + 2, "0000", 4) != 0) {
                        // Points the report at the backslash of the refused escape instead of the
                        // opening quote.
                        reader->position = in;
                        fail(reader, JSON_ERROR_STRING_UNICODE);
                        return NULL;
                    }
                    // The NUL ends the string's value; the four zeros that
                    // follow are copied as plain characters behind it.
                    *out++ = '\0';
                    in += 2;
                    continue;
                default:
                    reader->position = in;
                    fail(reader, JSON_ERROR_STRING_ESCAPE);
                    return NULL;
            }
            *out++ = *replacement;
            in += 2;
            continue;
        }
        // As signed values, bytes from 0x80 up are negative, so this one test refuses both control
        // characters and non-ASCII bytes: 0xC3 becomes -61.
        if (static_cast<signed char>(c) < 0x20) {
            reader->position = in;
            fail(reader, JSON_ERROR_STRING_CHARACTER);
            return NULL;
        }
        *out++ = c;
        ++in;
    }
}

char *json_read_name(JsonReader *reader) {
    char *name = json_read_string(reader);
    if (name == NULL)
        return NULL;
    // When the ':' is missing the name is still returned, with the error set, so a non-NULL result
    // alone does not prove success. json_skip_object tests both.
    if (!consume(reader, ':'))
        fail(reader, JSON_ERROR_NAME_SEPARATOR);
    return name;
}

int json_read_null(JsonReader *reader) {
    json_skip_space(reader);
    if (!literal_at(reader, "null"))
        return fail(reader, JSON_ERROR_NULL_EXPECTED);
    reader->position += 4;
    return 0;
}

// Returns 0 for "false" and also on failure; only error_code tells them apart.
int json_read_bool(JsonReader *reader) {
    json_skip_space(reader);
    if (literal_at(reader, "true")) {
        reader->position += 4;
        return 1;
    }
    if (literal_at(reader, "false")) {
        reader->position += 5;
        return 0;
    }
    fail(reader, JSON_ERROR_BOOL_EXPECTED);
    return 0;
}

int64_t json_read_int64(JsonReader *reader) {
    // strtoll skips leading white space itself, so no json_skip_space is needed here.
    return convert_integer<long long>(reader, strtoll);
}

int32_t json_read_int32(JsonReader *reader) {
    char *const start = reader->position;
    const int64_t value = json_read_int64(reader);
    // The value is read in 64 bits and then narrowed: 3000000000 converts without error but
    // exceeds 2147483647, so it becomes a range error.
    if (reader->error_code == JSON_OK && (value < INT32_MIN || value > INT32_MAX))
        fail(reader, JSON_ERROR_NUMBER_RANGE);
    if (reader->error_code != JSON_OK) {
        // Any failure puts the position back to where the call began, including leading blanks, so
        // the offset of the inner error is given up.
        reader->position = start;
        return 0;
    }
    return static_cast<int32_t>(value);
}

uint64_t json_read_uint64(JsonReader *reader) {
    json_skip_space(reader);
    // strtoull accepts a minus sign and wraps the value, so "-1" would come back as
    // 18446744073709551615. The blanks are skipped first so that the sign is seen here.
    if (current(reader) == '-') {
        fail(reader, JSON_ERROR_NUMBER_FORMAT);
        return 0;
    }
    return convert_integer<unsigned long long>(reader, strtoull);
}

uint32_t json_read_uint32(JsonReader *reader) {
    char *const start = reader->position;
    const uint64_t value = json_read_uint64(reader);
    if (reader->error_code == JSON_OK && value > UINT32_MAX)
        fail(reader, JSON_ERROR_NUMBER_RANGE);
    if (reader->error_code != JSON_OK) {
        reader->position = start;
        return 0;
    }
    return static_cast<uint32_t>(value);
}

// Walks over the characters without converting them, so numbers that the integer readers refuse,
// such as -12.5e+3 or one too large for 64 bits, can still be skipped.
int json_skip_number(JsonReader *reader) {
    json_skip_space(reader);
    if (current(reader) == '-')
        ++reader->position;
    if (skip_digits(reader, JSON_ERROR_NUMBER_EXPECTED))
        return reader->error_code;
    if (current(reader) == '.') {
        ++reader->position;
        if (skip_digits(reader, JSON_ERROR_NUMBER_FORMAT))
            return reader->error_code;
    }
    if (current(reader) == 'e' || current(reader) == 'E') {
        ++reader->position;
        if (current(reader) == '+' || current(reader) == '-')
            ++reader->position;
        if (skip_digits(reader, JSON_ERROR_NUMBER_FORMAT))
            return reader->error_code;
    }
    return reader->error_code;
}

// The first character picks the kind of value, and the chosen function does the full check. A
// skipped string is still decoded, so skipping changes the text buffer too.
int json_skip_value(JsonReader *reader) {
    json_skip_space(reader);
    const char c = current(reader);
    if (c == '"')
        json_read_string(reader);
    else if (c == '-' || is_digit(c))
        json_skip_number(reader);
    else if (c == '[')
        json_skip_array(reader);
    else if (c == 'f' || c == 't')
        json_read_bool(reader);
    else if (c == 'n')
        json_read_null(reader);
    else if (c == '{')
        json_skip_object(reader);
    else
        fail(reader, JSON_ERROR_VALUE_EXPECTED);
    return reader->error_code;
}

int json_skip_array(JsonReader *reader) {
    return nested(reader, [reader]() {
        // The end test comes first so that "[]" is accepted. In "[1,]" the comma makes the loop
        // ask for another value, and json_skip_value fails on the ']'.
        if (json_array_begin(reader) != JSON_OK || json_array_end(reader))
            return;
        while (reader->error_code == JSON_OK) {
            if (json_skip_value(reader) != JSON_OK || json_array_next(reader) != 0)
                return;
        }
    });
}

int json_skip_object(JsonReader *reader) {
    return nested(reader, [reader]() {
        if (json_object_begin(reader) != JSON_OK || json_object_end(reader))
            return;
        while (reader->error_code == JSON_OK) {
            if (json_read_name(reader) == NULL || reader->error_code != JSON_OK)
                return;
            if (json_skip_value(reader) != JSON_OK || json_object_next(reader) != 0)
                return;
        }
    });
}
