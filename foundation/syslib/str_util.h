#ifndef HALVO_FOUNDATION_SYSLIB_STR_UTIL_H
#define HALVO_FOUNDATION_SYSLIB_STR_UTIL_H

// Text routines of the procedural library. Character classes are those of the
// POSIX locale; white space is space, tab, newline, vertical tab, form feed
// and carriage return. A "new" result belongs to the caller, who frees it.

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A new formatted text. When memory runs out the process ends with status 1
// and "Cannot allocate memory: <system text>".
char *str_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *str_vprintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));

// Lower-cases text in place (null and "" are left alone).
void str_tolower(char *text);
// A new lower-cased copy; null for null, or after reporting a failed copy.
char *str_tolower_dup(const char *text);

// Removes trailing white space in place and returns the position after the
// leading white space.
char *str_trim(char *text);
// Removes trailing white space in place and returns text.
char *str_rtrim(char *text);

// Copies source into destination (into source itself when destination is
// null), replacing each byte from by to; when to is '\0' the copy ends at the
// first from. Returns the text written.
char *str_replace_char(char *source, char *destination, char from, char to);

// Writes source with every occurrence of search replaced by replacement into
// destination, which holds size bytes; the result is always terminated when
// size is above 0. A piece that would not fit ends the result (it and all
// after it are dropped). An empty or null search copies source, cut to fit.
// Returns destination (null for a null destination).
char *strn_replace(const char *source, char *destination, const char *search,
                   const char *replacement, size_t size);

// Copies at most size - 1 bytes of source and terminates when size is above
// 0; returns the length of source.
size_t str_copy_bounded(char *destination, const char *source, size_t size);

// String arrays: null-terminated arrays of owned texts; null stands for an
// empty array.
// Appends a copy of text; returns the enlarged array, or null (after logging)
// when memory ran out, in which case the old array is still valid.
char **strarray_add(char **array, const char *text);
// The pieces of text between the separator bytes. Leading separators and runs
// of them give no empty pieces; a trailing separator and an empty text give a
// final empty piece. Null after logging when memory ran out.
char **strarray_split(const char *text, const char *separators);
// Frees the texts and the array; null is accepted.
void strarray_free(char **array);

// Validators: 1 for valid, 0 otherwise; null is invalid.
// 1 to 255 bytes, no leading or trailing dot, labels of 1 to 63 letters,
// digits and hyphens that neither begin nor end with a hyphen.
int is_valid_domain(const char *name);
// 1 to 245 bytes of letters, digits and .-_&+' without a leading or trailing
// dot and without "..".
int is_valid_mailname(const char *name);
// A valid mail name, an at sign, and a valid domain (split at the first at
// sign).
int is_valid_email(const char *address);
// 1 for null or "".
int is_empty(const char *text);
// 1 when no byte of text needs quoting for a POSIX shell (null and ""
// included), after the shell-quoting table.
int is_shell_safe(const char *text);

// A pseudo-random number from 0 to n - 1; the generator is seeded with the
// current second on every call, so calls within one second agree.
int random_below(int n);
// Fills count bytes (no terminator) from the crypt salt alphabet
// "./0-9A-Za-z", drawn with rand().
void random_salt_chars(char *buffer, size_t count);

#ifdef __cplusplus
}
#endif

#endif
