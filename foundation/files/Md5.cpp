/*
 * Computes an MD5 digest over a message that may arrive in pieces of any size. update() cuts the
 * bytes into 64-byte blocks, transform() folds each block into state_, and finish() pads the
 * message through update() itself before reading the digest out of state_. No fill count is kept:
 * length_ % 64 is the number of bytes waiting in buffer_, so length_ must change only together
 * with the buffer.
 */
#include "foundation/files/Md5.h"

#include <string.h>

namespace halvo {

namespace {

// The per-step shift amounts and the sines of RFC 1321, section 3.4.
const unsigned kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

uint32_t rotateLeft(uint32_t value, unsigned count)
{
    // count must lie between 1 and 31, since a shift of a 32-bit value by 32 is undefined; kShift
    // stays within 4 to 23.
    return (value << count) | (value >> (32 - count));
}

}  // namespace

Md5::Md5()
    : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, length_(0), buffer_{}
{
}

void Md5::transform(const unsigned char block[64])
{
    // Built byte by byte, lowest first, so host byte order and the alignment of block don't
    // matter: 01 02 00 00 gives 0x201.
    uint32_t words[16];
    for (unsigned i = 0; i < 16; ++i)
        words[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
                   uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    for (unsigned step = 0; step < 64; ++step) {
        uint32_t mixed;
        unsigned word;
        // Each round of 16 steps reads all 16 words once, in its own order: step 17 takes word (5
        // * 17 + 1) % 16 = 6.
        switch (step / 16) {
        case 0:
            mixed = (b & c) | (~b & d);
            word = step;
            break;
        case 1:
            mixed = (d & b) | (~d & c);
            word = (5 * step + 1) % 16;
            break;
        case 2:
            mixed = b ^ c ^ d;
            word = (3 * step + 5) % 16;
            break;
        default:
            mixed = c ^ (b | ~d);
            word = (7 * step) % 16;
            break;
        }
        const uint32_t next = b + rotateLeft(a + mixed + kSine[step] + words[word], kShift[step]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding to the old state, modulo 2^32, chains this block to those before it.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::update(const void *data, size_t length)
{
    const unsigned char *bytes = static_cast<const unsigned char *>(data);
    size_t used = static_cast<size_t>(length_ % 64);
    length_ += length;
    if (used > 0) {
        // With 60 bytes waiting and 10 given, 4 complete the block and 6 go on to the final
        // memcpy.
        const size_t taken = length < 64 - used ? length : 64 - used;
        memcpy(buffer_ + used, bytes, taken);
        bytes += taken;
        length -= taken;
        used += taken;
        if (used < 64)
            return;
        transform(buffer_);
    }
    for (; length >= 64; bytes += 64, length -= 64)
        transform(bytes);
    memcpy(buffer_, bytes, length);
}

void Md5::finish(unsigned char digest[kDigestLength])
{
    // The message, a 1 bit, zeros up to 56 bytes of the last block, then
    // the message's length in bits, least significant byte first.
    const uint64_t bits = length_ * 8;
    static const unsigned char kPadding[64] = {0x80};
    const size_t used = static_cast<size_t>(length_ % 64);
    // update() also counts the padding in length_, so bits and used are taken beforehand. With 3
    // bytes used it adds 53; with 60 it adds 60, spilling into another block because the length no
    // longer fits. The most is 64, the size of kPadding.
    update(kPadding, used < 56 ? 56 - used : 120 - used);
    unsigned char lengthBytes[8];
    for (unsigned i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    // These eight bytes fill the block, so the last transform() runs here and state_ is final.
    update(lengthBytes, sizeof lengthBytes);
    for (unsigned i = 0; i < 16; ++i)
        digest[i] = static_cast<unsigned char>(state_[i / 4] >> (8 * (i % 4)));
    *this = Md5();
}

}  // namespace halvo
