/*
 * Checks halvo::Md5 against fixed reference digests and against OpenSSL's own MD5. Both sides are
 * turned into lowercase hex text first, so a mismatch prints as two readable strings. ours() feeds
 * the class through repeated update() calls and one finish(), and the tests vary the piece size to
 * move the points where the input is cut.
 */
#include "foundation/files/Md5.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace {

// The high half of a byte comes first, so 0xd4 becomes "d4".
std::string hex(const unsigned char* bytes, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    return text;
}

std::string ours(const std::string& message, size_t piece) {
    halvo::Md5 md5;
    // A 10-byte message in pieces of 7 is passed as 7 and then 3 bytes. An empty message makes no
    // update() call, so finish() meets a fresh object. A piece of 0 would loop forever.
    for (size_t at = 0; at < message.size(); at += piece)
        md5.update(message.data() + at, std::min(piece, message.size() - at));
    unsigned char digest[halvo::Md5::kDigestLength];
    md5.finish(digest);
    return hex(digest, sizeof digest);
}

std::string openssl(const std::string& message) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(1, EVP_Digest(message.data(), message.size(), digest, &length, EVP_md5(), nullptr));
    return hex(digest, length);
}

}  // namespace

// The test suite of RFC 1321, appendix A.5.
TEST(Md5Test, DigestsOfTheReferenceSuite) {
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.digest, ours(c.message, 1000)) << '"' << c.message << '"';
}

// Every length around the block and padding boundaries, fed whole and in
// pieces that straddle the blocks, agrees with OpenSSL's MD5; a finished
// object starts a new message.
TEST(Md5Test, AgreesWithOpenSslForEveryLengthAndSplit) {
    std::string message;
    for (size_t length = 0; length <= 300; ++length) {
        const std::string expected = openssl(message);
        for (size_t piece : {size_t(1), size_t(7), size_t(55), size_t(64), size_t(65), size_t(400)})
            ASSERT_EQ(expected, ours(message, piece)) << "length " << length << ", pieces of " << piece;
        // Added after the checks, so the message holds exactly length bytes during them. The cast
        // keeps the low byte: length 2 gives 269, stored as 13.
        message += static_cast<char>(length * 131 + 7);
    }
    halvo::Md5 md5;
    unsigned char digest[halvo::Md5::kDigestLength];
    md5.update("abc", 3);
    md5.finish(digest);
    // With no update() in between, this overwrites the digest of "abc" with that of the empty
    // message.
    md5.finish(digest);
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(digest, sizeof digest));
}
