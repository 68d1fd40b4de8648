#ifndef HALVO_FOUNDATION_FILES_CLOSE_LOCKED_FILE_PTR_H
#define HALVO_FOUNDATION_FILES_CLOSE_LOCKED_FILE_PTR_H

// The lock-file close (foundation/files/locked_file.h) through the address of
// the handle, for cleanup slots that hold a locked_file pointer.

#include "foundation/files/locked_file.h"

#ifdef __cplusplus
extern "C" {
#endif

// -1 when record (or what it points to) is null; otherwise
// close_locked_file(*record): the lock released, a failed close reported
// ("An error occured during closing '<path>' file: <reason>", status 0) and
// given as -1, the record freed. *record is left as it was: the caller must
// not use it again.
int close_locked_file_ptr(locked_file **record);

#ifdef __cplusplus
}
#endif

#endif
