// The large buffers: aligned to a huge page from that size on, usable as a
// standard allocator's memory, and trimmed past what they hold without
// losing a byte of it; the blocks of a store, with or without the next huge
// page faulted in ahead, keep every piece where it was put.
#include "foundation/syslib/large_buffer.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(LargeBufferTest, LargeBuffersAreAlignedToAHugePageAndSmallOnesAreOrdinary)
{
    for (const std::size_t bytes : {std::size_t(1), std::size_t(4096), halvo::kHugePageSize - 1,
                                    halvo::kHugePageSize, 3 * halvo::kHugePageSize + 17}) {
        std::unique_ptr<char[], halvo::LargeFree> buffer(static_cast<char *>(halvo::allocateLarge(bytes)));
        ASSERT_NE(buffer, nullptr) << bytes;
        std::memset(buffer.get(), 0x5a, bytes);
        if (bytes >= halvo::kHugePageSize) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % halvo::kHugePageSize, 0u) << bytes;
        }
        EXPECT_EQ(buffer[bytes - 1], 0x5a) << bytes;
    }
    std::vector<std::uint64_t, halvo::LargeBufferAllocator<std::uint64_t>> values;
    for (std::uint64_t value = 0; value < 600000; value++)
        values.push_back(value);
    for (std::uint64_t value = 0; value < 600000; value += 4999)
        ASSERT_EQ(values[value], value);
}

// What a trim gives back reads as zeros; the bytes in use, and those of the
// page they end in, stay. A buffer of less than a huge page is not trimmed.
TEST(LargeBufferTest, TrimKeepsTheBytesInUseAndTheirLastPage)
{
    const std::size_t page = 4096;
    const std::size_t size = 2 * halvo::kHugePageSize + 3 * page;
    struct Case {
        std::size_t used;
        std::size_t kept;  // the bytes that keep their value
    };
    for (const Case &c : {Case{0, 0}, Case{1, page}, Case{page, page}, Case{page + 1, 2 * page},
                          Case{halvo::kHugePageSize + 5, halvo::kHugePageSize + page}, Case{size, size}}) {
        std::unique_ptr<unsigned char[], halvo::LargeFree> buffer(
            static_cast<unsigned char *>(halvo::allocateLarge(size)));
        std::memset(buffer.get(), 0xa5, size);
        halvo::trimLarge(buffer.get(), c.used, size);
        EXPECT_EQ(buffer[0], c.kept > 0 ? 0xa5 : 0) << c.used;
        if (c.kept > 0) {
            EXPECT_EQ(buffer[c.kept - 1], 0xa5) << c.used;
        }
        // The tail past the last whole page of the buffer is never given back.
        const std::size_t lastWholePage = size / page * page;
        for (std::size_t at = c.kept; at < lastWholePage; at += page / 2)
            ASSERT_EQ(buffer[at], 0) << c.used << " at " << at;
    }
    std::unique_ptr<unsigned char[], halvo::LargeFree> small(static_cast<unsigned char *>(halvo::allocateLarge(page * 8)));
    std::memset(small.get(), 0xa5, page * 8);
    halvo::trimLarge(small.get(), 0, page * 8);
    EXPECT_EQ(small[page * 4], 0xa5);
}

// Pieces of many sizes over some huge pages, one longer than a huge page
// among them: each keeps what was written into it while the later ones are
// filled (no two overlap), across moves of the store, and after a trim.
TEST(LargeBufferTest, BlocksKeepEveryPieceWhereItWasPut)
{
    halvo::LargeBlocks blocks(1 << 20);
    struct Piece {
        unsigned char *at;
        std::size_t size;
    };
    std::vector<Piece> pieces;
    // The room of stores moved from, kept beside the pieces; it must not
    // have gone to them.
    std::vector<unsigned char *> foreign;
    std::vector<std::unique_ptr<halvo::LargeBlocks>> emptiedStores;
    std::size_t filled = 0;
    for (std::size_t n = 0; filled < 12 * halvo::kHugePageSize; n++) {
        const std::size_t size = n == 700 ? halvo::kHugePageSize + 4097 : 1 + n * 7919 % 6007;
        unsigned char *const at = reinterpret_cast<unsigned char *>(blocks.room(size));
        std::memset(at, static_cast<int>(n % 251), size);
        pieces.push_back({at, size});
        filled += size;
        if (n == 900) {
            // Out and back by moves.
            emptiedStores.emplace_back(new halvo::LargeBlocks(1 << 20));
            halvo::LargeBlocks &other = *emptiedStores.back();
            std::swap(blocks, other);
            other.swap(blocks);
            std::swap(other, blocks);
            emptiedStores.emplace_back(new halvo::LargeBlocks(std::move(other)));
            halvo::LargeBlocks &moved = *emptiedStores.back();
            blocks = std::move(moved);
            // The stores moved from are empty: what they are given now
            // is room of their own, not a piece of the store's.
            for (halvo::LargeBlocks *emptied : {&other, &moved}) {
                unsigned char *const room = reinterpret_cast<unsigned char *>(emptied->room(4096));
                std::memset(room, 0x77, 4096);
                foreign.push_back(room);
            }
        }
    }
    const auto check = [&pieces, &foreign](const char *when) {
        for (const unsigned char *at : foreign)
            ASSERT_TRUE(at[0] == 0x77 && at[4095] == 0x77) << when;
        for (std::size_t n = 0; n < pieces.size(); n++) {
            const Piece &piece = pieces[n];
            for (std::size_t at : {std::size_t(0), piece.size / 2, piece.size - 1})
                ASSERT_EQ(piece.at[at], n % 251) << when << ", piece " << n;
        }
    };
    check("filled");
    blocks.trim();
    check("trimmed");
    std::memset(blocks.room(100), 0xee, 100);
    check("after one more piece");
}

}  // namespace
