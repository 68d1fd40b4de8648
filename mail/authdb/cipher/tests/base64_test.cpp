// Base64 encoding and decoding against the base64 tool.

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mail/authdb/cipher/base64.h"
#include "mail/authdb/cipher/tests/peer.h"

namespace {

// Runs the encoder and the decoder over one shared list of byte strings and compares the results
// with the text peer_base64 gives for the same bytes, so those expected values do not come from
// the code under test. Both directions exercise two forms of call: one returns a buffer that the
// test frees, the other writes into a vector that the test has sized from the input. Fixed
// literals cover the C-string forms, incomplete groups and null arguments.
std::string all_byte_values()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

// The text stays printable: i * 7 % 90 is worked out before the addition and lies in 0 to 89, so
// the characters run from '!' (33) to 'z' (122).
std::string long_text()
{
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>('!' + i * 7 % 90));
    return bytes;
}

const std::vector<std::string> &byte_strings()
{
    // The lengths leave 0, 1 and 2 bytes over after groups of three, so endings without =, with ==
    // and with = all occur.
    static const std::vector<std::string> cases = {
        "", "a", "ab", "abc", "abcd", "0123456789abcdef", "0123456789abcdef0", all_byte_values(),
        long_text(),
    };
    return cases;
}

const unsigned char *bytes_of(const std::string &text)
{
    return reinterpret_cast<const unsigned char *>(text.data());
}

TEST(Base64, EncodesAsTheBase64Tool)
{
    for (const std::string &bytes : byte_strings()) {
        SCOPED_TRACE(bytes.size());
        const std::string expected = peer_base64(bytes);

        char *text = b64_encode(bytes_of(bytes), bytes.size());
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(expected, text);
        free(text);

        // Four characters per started group of three plus the NUL: 4 bytes give 6 / 3 * 4 + 1 = 9.
        // The X filling shows that the NUL was really written.
        std::vector<char> out((bytes.size() + 2) / 3 * 4 + 1, 'X');
        EXPECT_EQ(expected.size(), base64Encode(bytes_of(bytes), bytes.size(), out.data()));
        EXPECT_EQ(expected, std::string(out.data(), out.size() - 1));
        EXPECT_EQ('\0', out.back());
    }
}

TEST(Base64, DecodesWhatTheBase64ToolWrote)
{
    for (const std::string &bytes : byte_strings()) {
        SCOPED_TRACE(bytes.size());
        const std::string text = peer_base64(bytes);

        // A start value that is no real length shows that the decoder sets it, also to 0 for the
        // empty text.
        size_t length = 12345;
        unsigned char *decoded = b64_decode(text.c_str(), &length);
        ASSERT_NE(nullptr, decoded);
        EXPECT_EQ(bytes, std::string(reinterpret_cast<char *>(decoded), length));
        EXPECT_EQ('\0', decoded[length]);
        free(decoded);

        std::vector<unsigned char> out(text.size() / 4 * 3 + 1);
        EXPECT_EQ(bytes.size(), base64Decode(text.c_str(), out.data()));
        EXPECT_EQ(bytes, std::string(reinterpret_cast<char *>(out.data()), bytes.size()));
    }
}

TEST(Base64, TextFormsRoundTrip)
{
    char *text = b64_encode_cstr("password");
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("cGFzc3dvcmQ=", text);
    char *plain = b64_decode_cstr(text);
    ASSERT_NE(nullptr, plain);
    EXPECT_STREQ("password", plain);
    free(plain);
    free(text);
}

// The decoder reads whole groups of four only: short texts give nothing and
// characters after the last group are left alone.
TEST(Base64, DecodesWholeGroupsOnly)
{
    struct Case {
        const char *text;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"QQ=", ""},
        {"QUJ", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA", "ABC"},
        {"QUJDREVG\n", "ABCDEF"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        size_t length = 12345;
        unsigned char *decoded = b64_decode(c.text, &length);
        ASSERT_NE(nullptr, decoded);
        EXPECT_EQ(c.bytes, std::string(reinterpret_cast<char *>(decoded), length));
        free(decoded);
    }
}

TEST(Base64, NullArgumentsGiveNull)
{
    errno = 0;
    EXPECT_EQ(nullptr, b64_decode(nullptr, nullptr));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(nullptr, b64_encode_cstr(nullptr));
    EXPECT_EQ(EINVAL, errno);
}

}  // namespace
