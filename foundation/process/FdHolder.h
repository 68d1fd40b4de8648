#ifndef HALVO_FOUNDATION_PROCESS_FDHOLDER_H
#define HALVO_FOUNDATION_PROCESS_FDHOLDER_H

namespace halvo {
namespace process {

// One descriptor slot. `fd` is the descriptor in use (-1 for none);
// `ownedFd` is the one the slot closes (-1 when it only borrows `fd`, a
// descriptor that stays its giver's).
class FdHolder {
public:
    FdHolder() : fd(-1), ownedFd(-1) {}
    // Closes the owned descriptor. A failure is logged through halvo_log
    // (LOG_ERR "close: <reason>") unless an exception is in flight; it is
    // never thrown: call close() to have it.
    ~FdHolder() noexcept;

    FdHolder(const FdHolder&) = delete;
    FdHolder& operator=(const FdHolder&) = delete;

    // The slot must be empty.
    void own(int descriptor) { fd = ownedFd = descriptor; }
    void borrow(int descriptor) { fd = descriptor; ownedFd = -1; }
    // Gives up the descriptor without closing it and empties the slot.
    int release() {
        int descriptor = fd;
        fd = ownedFd = -1;
        return descriptor;
    }

    // Closes an owned descriptor and empties the slot (also on failure, which
    // raises halvo::SystemError "close"); a borrowed one is left as it is.
    void close();
    // The same, ignoring failures; errno is kept.
    void closeQuietly() noexcept;

    int fd;
    int ownedFd;
};

// The two ends of one pipe.
class PipeEnds {
public:
    PipeEnds() = default;
    // Closes both ends, the write end first; each failure is logged as
    // FdHolder's destructor logs it, and none is thrown.
    ~PipeEnds() noexcept = default;

    PipeEnds(const PipeEnds&) = delete;
    PipeEnds& operator=(const PipeEnds&) = delete;

    // Creates the pipe with both ends close-on-exec, so that no executed
    // program inherits them; failure raises halvo::SystemError with the given
    // message.
    void open(const char* failureMessage);

    FdHolder readEnd;
    FdHolder writeEnd;
};

}  // namespace process
}  // namespace halvo

#endif
