#ifndef HALVO_FOUNDATION_SYSLIB_CHILD_STREAMS_H
#define HALVO_FOUNDATION_SYSLIB_CHILD_STREAMS_H

// The low pieces that every routine starting one program shares: moving a
// caller's descriptor out of the way of the standard streams in a freshly
// forked child, closing the rest of the child's descriptors, and writing to a
// child's input without being ended by SIGPIPE when it stops reading.
//
// lift_standard_descriptor and close_descriptors_from_3 are meant for the
// child between fork and exec; they allocate nothing and report nothing.
//
// A child that reads a change from its standard input (postmap's records, a
// crontab) is given that input as a finished file, never as a pipe: a pipe
// whose writer is killed ends early, and the child takes what it got for the
// whole and commits it (a single line of at most PIPE_BUF bytes, as the list
// tools get their members, goes through a pipe whole or not at all). The
// anonymous files below hold such
// an input (or a child's messages, which it can then write after we are
// gone); they live in memory and vanish with their last descriptor.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// What lift_standard_descriptor gives when the copy could not be made (errno
// tells why).
#define LIFT_FAILED (-2)

// A descriptor that is one of 0, 1, 2 but is meant for another stream number
// (target) is copied above 2 with close-on-exec, so that placing one stream
// cannot overwrite the source of the next; the copy is returned. Any other
// descriptor (-1 included) is returned as it is.
int lift_standard_descriptor(int descriptor, int target);

// Closes every descriptor from 3 upwards (close_range, or one by one up to
// getdtablesize() where that is missing).
void close_descriptors_from_3(void);

// The one writer of a child's standard input: writes length bytes of data
// to the (blocking) descriptor, repeating a write that a signal interrupts.
// A child that stops reading is no end of ours: SIGPIPE is blocked for the
// writes (a child started meanwhile would inherit that: start it before),
// and EPIPE, like any other failure, ends the writing, errno telling why.
// The count of bytes written: length when all of data went.
size_t write_to_child(int descriptor, const char *data, size_t length);

// A new anonymous file (memfd_create), empty, read-write, close-on-exec:
// its descriptor, or -1 (errno tells why).
int anonymous_file(void);

// Appends length bytes of data to the file, repeating a write that a signal
// interrupts: 0, or -1 when not all of it went (errno tells why).
int anonymous_file_append(int descriptor, const char *data, size_t length);

// The file read from its start, as a child's standard input reads it: 0, or
// -1 (errno tells why).
int anonymous_file_rewind(int descriptor);

// An anonymous file holding the length bytes of data, rewound: its
// descriptor, or -1 (errno tells why; nothing is left open).
int anonymous_file_with(const char *data, size_t length);

#ifdef __cplusplus
}

#include <signal.h>

namespace halvo {

// Blocks SIGPIPE for a scope that writes to a pipe whose reader may be gone:
// the write then fails with EPIPE instead of ending the process. A SIGPIPE
// raised meanwhile is discarded (unless one was already pending before), and
// the caller's mask comes back at the end; errno is kept. A child forked
// inside the scope would inherit the block, so fork before it.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock &) = delete;
    SigpipeBlock &operator=(const SigpipeBlock &) = delete;

private:
    sigset_t previous_;
    bool was_pending_ = false;
};

}  // namespace halvo
#endif

#endif
