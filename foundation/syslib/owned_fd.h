#ifndef HALVO_FOUNDATION_SYSLIB_OWNED_FD_H
#define HALVO_FOUNDATION_SYSLIB_OWNED_FD_H

// The owner of one open descriptor: it closes the descriptor when it is
// reset, assigned over or goes out of scope. Those closes never change
// errno, so a caller may close its descriptors on the way out of a failure
// and still report the errno of that failure. close() is the one close that
// tells its own result, for callers that must know the data reached the file.
// Nothing here throws or reports; -1 stands for "no descriptor".

namespace halvo {

class OwnedFd {
public:
    OwnedFd() noexcept = default;
    explicit OwnedFd(int descriptor) noexcept : descriptor_(descriptor) {}
    OwnedFd(OwnedFd &&other) noexcept : descriptor_(other.release()) {}
    OwnedFd &operator=(OwnedFd &&other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    OwnedFd(const OwnedFd &) = delete;
    OwnedFd &operator=(const OwnedFd &) = delete;
    ~OwnedFd() { reset(); }

    int get() const noexcept { return descriptor_; }
    bool ok() const noexcept { return descriptor_ >= 0; }

    // Closes the descriptor held (errno kept) and takes descriptor instead.
    void reset(int descriptor = -1) noexcept;
    // Gives the descriptor up without closing it.
    int release() noexcept
    {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    // Closes the descriptor now: 0, or -1 with the errno of close (the owner
    // is empty afterwards either way; EINTR counts as closed, as Linux has
    // released the descriptor then). Nothing held gives 0.
    int close() noexcept;

private:
    int descriptor_ = -1;
};

}  // namespace halvo

#endif
