// Base64: what the encoder wrote decodes to the input again, and the decoder
// stays inside its buffers whatever text it is given.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mail/authdb/cipher/base64.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

bool in_alphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

void round_trip(const uint8_t *data, size_t size)
{
    char *text = b64_encode(data, size);
    check(text != nullptr);
    const size_t length = strlen(text);
    check(length == (size + 2) / 3 * 4);
    for (size_t i = 0; i < length; ++i)
        check(in_alphabet(text[i]) || (text[i] == '=' && i + 2 >= length));

    size_t decoded_length = 0;
    unsigned char *decoded = b64_decode(text, &decoded_length);
    check(decoded != nullptr);
    check(decoded_length == size && memcmp(decoded, data, size) == 0 && decoded[size] == '\0');
    free(decoded);
    free(text);
}

// The input as a text to decode: the array form into a buffer of exactly the
// size it may fill, and the allocating form with its terminating NUL.
void decode_any(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t room = size / 4 * 3;
    unsigned char *out = static_cast<unsigned char *>(malloc(room + 1));
    check(out != nullptr);
    check(base64ArrayDecode(text.data(), size, out) <= room);
    free(out);

    const size_t text_length = strlen(text.c_str());
    size_t decoded_length = 0;
    unsigned char *decoded = b64_decode(text.c_str(), &decoded_length);
    check(decoded != nullptr);
    check(decoded_length <= text_length / 4 * 3 && decoded[decoded_length] == '\0');
    free(decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    round_trip(data, size);
    decode_any(data, size);
    return 0;
}
