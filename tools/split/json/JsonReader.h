#ifndef HALVO_TOOLS_SPLIT_JSON_JSONREADER_H
#define HALVO_TOOLS_SPLIT_JSON_JSONREADER_H

// A pull reader of JSON text that works in place on one writable,
// NUL-terminated text and builds no tree: the caller asks for the token it
// expects next (object start, member name, string, integer, separator ...);
// each call consumes that token and returns its value, or records an error
// code in the reader and leaves the position where the error was found.
// Strings are decoded over the text itself and returned as pointers into it,
// so the text must stay writable and alive while a returned string is used.
// No call resets the error code (a later failing call overwrites it): test
// the code after every call, stop at the first error and compose the report
// with json_reader_error_text. The reader knows no schema; schemas are caller
// functions written on top of it.
//
// What the reader refuses: integers with a fraction or an exponent (accepted
// only in skipped values), bytes below 0x20 and of 0x80 and above in strings,
// every Unicode escape but the one for the NUL character, and skipped arrays
// and objects nested deeper than JSON_MAX_DEPTH levels (the skip functions
// recurse; the bound keeps hostile input from exhausting the stack).
//
// Nothing here throws, prints or logs. Not thread-safe: the report buffer
// and the default reader are process-wide.

#include <stddef.h>
#include <stdint.h>

// The error codes; json_error_message gives each one's text.
enum JsonErrorCode {
    JSON_OK = 0,
    JSON_ERROR_CONTAINER_ENDED = 1,
    JSON_ERROR_PREMATURE_END = 2,
    JSON_ERROR_VALUE_EXPECTED = 3,
    JSON_ERROR_NUMBER_EXPECTED = 4,
    JSON_ERROR_NUMBER_RANGE = 5,
    JSON_ERROR_NUMBER_FORMAT = 6,
    JSON_ERROR_STRING_EXPECTED = 7,
    JSON_ERROR_STRING_ESCAPE = 8,
    JSON_ERROR_STRING_CHARACTER = 9,
    JSON_ERROR_STRING_UNICODE = 10,
    JSON_ERROR_OBJECT_EXPECTED = 11,
    JSON_ERROR_NAME_SEPARATOR = 12,
    JSON_ERROR_OBJECT_SEPARATOR = 13,
    JSON_ERROR_MISSING_FIELDS = 14,
    JSON_ERROR_ARRAY_EXPECTED = 15,
    JSON_ERROR_ARRAY_SEPARATOR = 16,
    JSON_ERROR_BOOL_EXPECTED = 17,
    JSON_ERROR_NULL_EXPECTED = 18,
    JSON_ERROR_NULL_UNEXPECTED = 19,
    JSON_ERROR_NO_MEMORY = 20,
    JSON_ERROR_UNKNOWN_FIELD = 21,
    JSON_ERROR_DUPLICATE_FIELD = 22,
    JSON_ERROR_CONSTRAINT = 23,
    JSON_ERROR_TOO_DEEP = 24,
};

// The deepest nesting of arrays and objects that the skip functions enter.
#define JSON_MAX_DEPTH 256

// Where the reader and the schema code allocate: each function takes the
// context first.
typedef struct JsonAllocator {
    void *context;
    void *(*malloc)(void *context, size_t size);
    void *(*realloc)(void *context, void *block, size_t size);
    void (*free)(void *context, void *block);
} JsonAllocator;

// Context none; the platform's malloc, realloc and free.
extern const JsonAllocator json_allocator_default;

typedef struct JsonReader {
    const char *text_start;
    char *position;
    // Inserted into a message that has a %s (set by schema code with code
    // 23, or 21 and 22); null by default, shown as "N/A".
    const char *error_argument;
    int error_code;
    JsonAllocator allocator;
    // Arrays and objects the skip functions are inside of.
    int depth;
} JsonReader;

// Life. create: null when text is null or the state cannot be allocated; a
// null allocator is the default one. destroy frees the state through its
// allocator (null is ignored); the text stays the caller's.
JsonReader *json_reader_create(char *text, const JsonAllocator *allocator);
void json_reader_destroy(JsonReader *reader);
// The one process-wide reader over an empty text, reset to code 0 and no
// error argument and given the allocator (or the default one); for schema
// code that allocates and frees outside a parse.
JsonReader *json_reader_default(const JsonAllocator *allocator);

// The text of a code; "unknown error code" for a value not in the table.
const char *json_error_message(int code);
// The composed report: the message (with the error argument where it has a
// %s), " Error occured at offset N", the character at the position and,
// when errno is not 0, the system error. In a static buffer of 1024 bytes
// that the next call overwrites; cut at 1023 characters.
const char *json_reader_error_text(const JsonReader *reader);

// Peeks: no white space skipped, nothing consumed.
int json_peek_bool(const JsonReader *reader);    // f or t
int json_peek_null(const JsonReader *reader);    // n
int json_peek_string(const JsonReader *reader);  // double quote
int json_peek_object(const JsonReader *reader);  // {
int json_peek_array(const JsonReader *reader);   // [
int json_peek_number(const JsonReader *reader);  // minus sign or digit

// Moves past white space (isspace() of the default locale).
void json_skip_space(JsonReader *reader);

// Structure; each skips white space first. begin: 0, or code 11 (15).
// end: 1 when the closing brace (bracket) stood next and was consumed, else
// 0 and no error. next: 0 after a comma, 1 after the closing brace
// (bracket), or code 13 (16).
int json_object_begin(JsonReader *reader);
int json_object_end(JsonReader *reader);
int json_object_next(JsonReader *reader);
int json_array_begin(JsonReader *reader);
int json_array_end(JsonReader *reader);
int json_array_next(JsonReader *reader);

// The decoded string, inside the text; null on failure (codes 2, 7 to 10).
char *json_read_string(JsonReader *reader);
// A string followed by a colon; without the colon code 12 (the name is
// still returned).
char *json_read_name(JsonReader *reader);
// 0 after "null", else code 18 (returned).
int json_read_null(JsonReader *reader);
// 1 after "true", 0 after "false"; else code 17 and 0.
int json_read_bool(JsonReader *reader);
// Integers as strtoll (strtoull) with base 0 read them: 0x for hexadecimal,
// a leading 0 for octal. 0 on failure: code 4 (no digits), 5 (out of the
// type's range) or 6 (a fraction or an exponent follows, or a minus sign
// before an unsigned number).
int64_t json_read_int64(JsonReader *reader);
int32_t json_read_int32(JsonReader *reader);
uint64_t json_read_uint64(JsonReader *reader);
uint32_t json_read_uint32(JsonReader *reader);

// Consume a value without returning it; each returns the error code.
int json_skip_number(JsonReader *reader);
int json_skip_value(JsonReader *reader);
int json_skip_array(JsonReader *reader);
int json_skip_object(JsonReader *reader);

#endif
