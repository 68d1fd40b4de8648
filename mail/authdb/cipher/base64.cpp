/*
 * Turns bytes into base64 text and back, four characters for three bytes. The base64 functions
 * fill a buffer that the caller has sized, while the b64 functions work out the size, allocate the
 * buffer and then call them. Decoding looks characters up in a table built once from the alphabet,
 * and a padded last group is handled apart from the whole ones.
 */
#include "mail/authdb/cipher/base64.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of every byte; bytes outside the alphabet count as 0.
struct DecodeTable {
    // 'A' has the value 0 too, so a stray byte decodes like an 'A'. The padded last group relies
    // on the zero default: its "=" signs go through this table and add no bits.
    unsigned char value[256] = {};
    DecodeTable()
    {
        for (unsigned i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
    }
};

const DecodeTable kDecode;

// Joins four 6-bit values, the first character highest: "QUJD" gives 16, 20, 9 and 3, so 0x414243,
// the bytes of "ABC".
uint32_t group_bits(const char *group)
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits = (bits << 6) | kDecode.value[static_cast<unsigned char>(group[i])];
    return bits;
}

}  // namespace

extern "C" {

size_t base64Encode(const unsigned char *bytes, size_t length, char *out)
{
    size_t written = 0;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        uint32_t bits = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        out[written++] = kAlphabet[(bits >> 18) & 63];
        out[written++] = kAlphabet[(bits >> 12) & 63];
        out[written++] = kAlphabet[(bits >> 6) & 63];
        out[written++] = kAlphabet[bits & 63];
    }
    size_t rest = length - i;
    // Missing bytes count as zero bits: the single byte 0x41 gives 0x410000 and so "QQ==", while
    // 0x41 0x42 give 0x414200 and so "QUI=".
    if (rest > 0) {
        uint32_t bits = uint32_t(bytes[i]) << 16;
        if (rest == 2)
            bits |= uint32_t(bytes[i + 1]) << 8;
        out[written++] = kAlphabet[(bits >> 18) & 63];
        out[written++] = kAlphabet[(bits >> 12) & 63];
        out[written++] = rest == 2 ? kAlphabet[(bits >> 6) & 63] : '=';
        out[written++] = '=';
    }
    out[written] = '\0';
    return written;
}

size_t base64ArrayDecode(const char *text, size_t length, unsigned char *out)
{
    if (length < 4)
        return 0;
    // The second-last character is tested first, because a text ending in "==" also ends in "=".
    size_t padding = text[length - 2] == '=' ? 2 : text[length - 1] == '=' ? 1 : 0;
    // At least one group exists here, so taking the padded one off cannot go below zero.
    size_t groups = length / 4 - (padding > 0 ? 1 : 0);
    size_t written = 0;
    for (size_t g = 0; g < groups; ++g) {
        uint32_t bits = group_bits(text + g * 4);
        out[written++] = static_cast<unsigned char>(bits >> 16);
        out[written++] = static_cast<unsigned char>(bits >> 8);
        out[written++] = static_cast<unsigned char>(bits);
    }
    if (padding > 0) {
        uint32_t bits = group_bits(text + groups * 4);
        for (size_t k = 0; k < 3 - padding; ++k)
            out[written++] = static_cast<unsigned char>(bits >> (16 - 8 * k));
    }
    return written;
}

size_t base64Decode(const char *text, unsigned char *out)
{
    return base64ArrayDecode(text, strlen(text), out);
}

char *b64_encode(const unsigned char *bytes, size_t length)
{
    if (bytes == nullptr && length > 0) {
        errno = EINVAL;
        return nullptr;
    }
    // Beyond this length the size computed for malloc would wrap round to a small number.
    if (length > (SIZE_MAX - 1) / 4 * 3 - 2) {
        errno = ENOMEM;
        return nullptr;
    }
    char *text = static_cast<char *>(malloc((length + 2) / 3 * 4 + 1));
    if (text == nullptr)
        return nullptr;
    base64Encode(bytes, length, text);
    return text;
}

char *b64_encode_cstr(const char *text)
{
    if (text == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return b64_encode(reinterpret_cast<const unsigned char *>(text), strlen(text));
}

unsigned char *b64_decode(const char *text, size_t *length)
{
    if (text == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    size_t text_length = strlen(text);
    // 24 characters give 27 / 4 * 3 + 1 = 19 bytes: 18 decoded bytes and the NUL. An empty text
    // still gets one byte, so its result is an empty buffer and not null.
    unsigned char *bytes = static_cast<unsigned char *>(malloc((text_length + 3) / 4 * 3 + 1));
    if (bytes == nullptr)
        return nullptr;
    size_t decoded = base64ArrayDecode(text, text_length, bytes);
    bytes[decoded] = '\0';
    if (length != nullptr)
        *length = decoded;
    return bytes;
}

char *b64_decode_cstr(const char *text)
{
    return reinterpret_cast<char *>(b64_decode(text, nullptr));
}

}  // extern "C"
