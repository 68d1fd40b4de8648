#ifndef HALVO_FOUNDATION_SYSLIB_LARGE_BUFFER_H
#define HALVO_FOUNDATION_SYSLIB_LARGE_BUFFER_H

#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace halvo {

// The size of a huge page, and the size from which a buffer is large.
constexpr std::size_t kHugePageSize = std::size_t(2) << 20;

// Memory for a buffer of some megabytes that is filled once (a whole-table
// read, a table's records, their sort): aligned to a huge page and asked to
// be huge pages where whole ones fit in it, so that filling it costs one
// page fault per 2 MiB instead of one per 4 KiB. On the virtual machines we
// run on a page fault costs some microseconds, so for the buffers of a
// restore this is a good part of its time. Only advice: where the kernel
// grants no huge pages the memory is ordinary. The bytes past the last
// whole huge page are ordinary pages, so a buffer takes no more memory than
// it fills. A buffer of less than a huge page is an ordinary one (malloc's).
// Raises std::bad_alloc; freeLarge (std::free) releases either kind.
void *allocateLarge(std::size_t bytes);
void freeLarge(void *buffer) noexcept;

// Gives the whole pages of a buffer of allocateLarge (of size bytes) past
// its first used bytes back to the system: a huge page that a buffer only
// begins to fill would otherwise stay resident whole. The buffer keeps its
// size; what it gave back reads as zeros when it is touched again. Does
// nothing to a buffer of less than a huge page.
void trimLarge(void *buffer, std::size_t used, std::size_t size) noexcept;

struct LargeFree {
    void operator()(void *buffer) const noexcept { freeLarge(buffer); }
};

// Room for bytes that never move (views into them stay valid), in blocks:
// the first of firstBlock bytes, every later one a huge page, and a piece
// longer than that a block of its own size. A small store so keeps to one
// ordinary block, and a large one fills huge pages.
class LargeBlocks {
public:
    explicit LargeBlocks(std::size_t firstBlock) : firstBlock_(firstBlock) {}
    // The store moved from is left empty.
    LargeBlocks(LargeBlocks &&other) noexcept;
    LargeBlocks &operator=(LargeBlocks &&other) noexcept;
    void swap(LargeBlocks &other) noexcept;

    // Room for size bytes. Raises std::bad_alloc.
    char *room(std::size_t size);
    // Gives back the pages of the last block past the bytes in use.
    void trim() noexcept;

private:
    std::size_t firstBlock_;
    std::vector<std::unique_ptr<char[], LargeFree>> blocks_;
    char *free_ = nullptr;
    std::size_t left_ = 0;
};

// A standard allocator over allocateLarge.
template <class T>
struct LargeBufferAllocator {
    using value_type = T;

    LargeBufferAllocator() = default;
    template <class U>
    LargeBufferAllocator(const LargeBufferAllocator<U> &) noexcept
    {
    }

    T *allocate(std::size_t count)
    {
        if (count > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(allocateLarge(count * sizeof(T)));
    }

    void deallocate(T *buffer, std::size_t) noexcept { freeLarge(buffer); }

    template <class U>
    bool operator==(const LargeBufferAllocator<U> &) const noexcept
    {
        return true;
    }
    template <class U>
    bool operator!=(const LargeBufferAllocator<U> &) const noexcept
    {
        return false;
    }
};

} // namespace halvo

#endif
