/*
 * Hands out plain malloc memory below 2 MiB and huge-page-aligned memory from there on, both
 * released by free, and builds on it a store that carves pieces off its newest block. free_ and
 * left_ describe that newest block alone, so they have to change together with blocks_.
 */
#include "foundation/syslib/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace halvo {

void *allocateLarge(std::size_t bytes)
{
    if (bytes < kHugePageSize) {
        void *const buffer = std::malloc(bytes > 0 ? bytes : 1);
        if (buffer == nullptr)
            throw std::bad_alloc();
        return buffer;
    }
    // aligned_alloc asks for a size that is a multiple of the alignment;
    // the rounded-up tail is never touched, and is not advised below.
    const std::size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    // For sizes near the top of size_t the rounding wraps, which shows as a result smaller than
    // bytes.
    if (rounded < bytes)
        throw std::bad_alloc();
    void *const buffer = std::aligned_alloc(kHugePageSize, rounded);
    if (buffer == nullptr)
        throw std::bad_alloc();
    // For 5 MiB, rounded is 6 MiB and whole is 4 MiB: the last 1 MiB is left without the advice.
    const std::size_t whole = bytes / kHugePageSize * kHugePageSize;
    if (whole > 0)
        ::madvise(buffer, whole, MADV_HUGEPAGE);
    return buffer;
}

void trimLarge(void *buffer, std::size_t used, std::size_t size) noexcept
{
    if (size < kHugePageSize || used >= size)
        return;
    const std::size_t page = 4096;
    // The start rounds up so that the page holding the last used bytes is kept: 5000 used bytes
    // give 8192.
    const std::size_t from = (used + page - 1) / page * page;
    const std::size_t to = size / page * page;
    if (from < to)
        ::madvise(static_cast<char *>(buffer) + from, to - from, MADV_DONTNEED);
}

void freeLarge(void *buffer) noexcept
{
    std::free(buffer);
}

char *LargeBlocks::room(std::size_t size)
{
    if (size > left_) {
        const std::size_t wanted = blocks_.empty() ? firstBlock_ : kHugePageSize;
        const std::size_t block = size > wanted ? size : wanted;
        // Reserved first, so that emplace_back need not allocate while the new block is still a
        // raw pointer without an owner.
        blocks_.reserve(blocks_.size() + 1);
        blocks_.emplace_back(static_cast<char *>(allocateLarge(block)));
        free_ = blocks_.back().get();
        left_ = block;
    }
    char *const room = free_;
    free_ += size;
    left_ -= size;
    return room;
}

LargeBlocks::LargeBlocks(LargeBlocks &&other) noexcept
    : firstBlock_(other.firstBlock_),
      blocks_(std::move(other.blocks_)),
      free_(std::exchange(other.free_, nullptr)),
      left_(std::exchange(other.left_, 0))
{
}

LargeBlocks &LargeBlocks::operator=(LargeBlocks &&other) noexcept
{
    if (this != &other) {
        // The old blocks move to a local that frees them at the end of this scope, which leaves
        // this empty for the swap and so other empty after it.
        LargeBlocks old(std::move(*this));
        swap(other);
    }
    return *this;
}

void LargeBlocks::swap(LargeBlocks &other) noexcept
{
    std::swap(firstBlock_, other.firstBlock_);
    blocks_.swap(other.blocks_);
    std::swap(free_, other.free_);
    std::swap(left_, other.left_);
}

void LargeBlocks::trim() noexcept
{
    if (!blocks_.empty()) {
        const std::size_t used = static_cast<std::size_t>(free_ - blocks_.back().get());
        trimLarge(blocks_.back().get(), used, used + left_);
    }
}

} // namespace halvo
