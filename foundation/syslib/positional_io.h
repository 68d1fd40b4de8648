#ifndef HALVO_FOUNDATION_SYSLIB_POSITIONAL_IO_H
#define HALVO_FOUNDATION_SYSLIB_POSITIONAL_IO_H

// Whole reads and writes at a position of a file (pread/pwrite, the file's
// offset untouched), taken up again after a signal and after a part: the
// one loop of this kind for the callers that work on a file by descriptor.
// Nothing here logs; failures give -1 with errno.

#include <sys/types.h>

namespace halvo {

// Reads length bytes at offset: the bytes read, fewer only at the file's
// end, or -1.
ssize_t pread_full(int descriptor, void *data, size_t length, off_t offset);
// Writes length bytes at offset: 0, or -1 (EIO when the file took nothing).
int pwrite_full(int descriptor, const void *data, size_t length, off_t offset);
// Copies bytes [offset, offset + length) of source to the same place of
// target: 0, or -1 (EIO when source ends before them).
int copy_range(int source, int target, off_t offset, off_t length);

}  // namespace halvo

#endif
