#ifndef HALVO_MAIL_AUTHDB_CIPHER_BASE64_H
#define HALVO_MAIL_AUTHDB_CIPHER_BASE64_H

// Base64 in the standard alphabet (A-Z, a-z, 0-9, "+", "/") with "=" padding
// and no line breaks, as the enciphered password texts carry it.
//
// The decoder trusts its input: it checks no character, so a character outside
// the alphabet (white space included) gives meaningless bits, and characters
// after the last whole group of four are ignored. It never reads outside the
// given text nor writes beyond the size stated below, whatever the text holds.
// Pass it only what the encoder wrote.
//
// A "new" result belongs to the caller, who frees it. Nothing is logged; the
// allocating forms give null (errno ENOMEM, or EINVAL for a null argument).

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the base64 text of length bytes and a NUL to out, which holds
// 4 characters for every started group of 3 bytes plus one; returns the number
// of characters written (the NUL not counted).
size_t base64Encode(const unsigned char *bytes, size_t length, char *out);

// Decodes the first length characters of text into out; returns the number of
// bytes written. The padding count is 2 when the second-last character is
// "=", else 1 when the last is "=", else 0; every group of four gives 3 bytes,
// a padded last group 3 less the padding count. A text of fewer than four
// characters gives nothing. out holds length / 4 * 3 bytes at least.
size_t base64ArrayDecode(const char *text, size_t length, unsigned char *out);

// base64ArrayDecode over the whole NUL-terminated text.
size_t base64Decode(const char *text, unsigned char *out);

// A new NUL-terminated base64 text of length bytes ((length + 2) / 3 * 4 + 1
// characters of room), or null.
char *b64_encode(const unsigned char *bytes, size_t length);
// b64_encode over the characters of a NUL-terminated text.
char *b64_encode_cstr(const char *text);

// A new buffer of (strlen(text) + 3) / 4 * 3 + 1 bytes holding the decoded
// bytes and a NUL after them, their number stored in *length (when length is
// not null); or null.
unsigned char *b64_decode(const char *text, size_t *length);
// The same buffer, as a NUL-terminated text.
char *b64_decode_cstr(const char *text);

#ifdef __cplusplus
}
#endif

#endif
