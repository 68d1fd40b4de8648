#include "foundation/syslib/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>
#include <system_error>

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
    if (rounded < bytes)
        throw std::bad_alloc();
    void *const buffer = std::aligned_alloc(kHugePageSize, rounded);
    if (buffer == nullptr)
        throw std::bad_alloc();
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
        blocks_.reserve(blocks_.size() + 1);
        if (block == kHugePageSize && spare_ != nullptr) {
            if (warming_.valid())
                warming_.wait();
            blocks_.push_back(std::move(spare_));
        } else {
            blocks_.emplace_back(static_cast<char *>(allocateLarge(block)));
        }
        free_ = blocks_.back().get();
        left_ = block;
        if (warmAhead_ && block == kHugePageSize)
            warmNext();
    }
    char *const room = free_;
    free_ += size;
    left_ -= size;
    return room;
}

void LargeBlocks::warmNext() noexcept
{
    // Only a head start: without memory for the next page, or a thread to
    // fault it in, the store goes on as one without warmAhead.
    try {
        spare_.reset(static_cast<char *>(allocateLarge(kHugePageSize)));
    } catch (const std::bad_alloc &) {
        return;
    }
    char *const spare = spare_.get();
    try {
        // Advice that changes no byte; a kernel without it leaves the pages
        // to be faulted in as they are filled.
        warming_ = std::async(std::launch::async, [spare] { ::madvise(spare, kHugePageSize, MADV_POPULATE_WRITE); });
    } catch (const std::system_error &) {
    }
}

void LargeBlocks::trim() noexcept
{
    if (warming_.valid())
        warming_.wait();
    spare_.reset();
    if (!blocks_.empty()) {
        const std::size_t used = static_cast<std::size_t>(free_ - blocks_.back().get());
        trimLarge(blocks_.back().get(), used, used + left_);
    }
}

} // namespace halvo
