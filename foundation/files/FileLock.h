#ifndef HALVO_FOUNDATION_FILES_FILELOCK_H
#define HALVO_FOUNDATION_FILES_FILELOCK_H

// The raising layer over the procedural file locks (locked_file.h): the same
// lock files, so class-based and procedural writers of one path exclude each
// other, and the same opening: no link followed, nothing truncated, a lock
// path that is not root's regular file with one link, and a lock directory
// that another user owns or can write, refused ("lock() failed"). Used around
// every whole-file change of the Postfix configuration.

#include <string>
#include <vector>

#include "foundation/files/locked_file.h"

namespace halvo {

// Where the lock is taken: the lock file of the name under /var/lock/files
// (any value but 1), or the named file itself (1; only for files that exist to
// be locked, and never truncated).
enum LockPlace { LOCK_IN_LOCK_DIR = 0, LOCK_NAMED_FILE = 1 };

// How: wait until the lock is free (any value but 1), or fail at once (1).
enum LockMode { LOCK_WAIT = 0, LOCK_NO_WAIT = 1 };

// Takes the exclusive lock of name into handle. Throws the SystemError family
// with "lock() failed" and errno when the lock file cannot be opened or
// locked, and std::runtime_error "lock(<name>) failed: file is already locked"
// when mode 1 finds it taken. The handle is filled before either is thrown:
// the caller calls unlockFile on it in every case. (The name is taken by value
// so that an unqualified call with a std::string variable cannot pick
// std::lock through argument-dependent lookup.)
void lock(locked_file*& handle, std::string name, int place, int mode);

// Releases the handle's lock and frees its record: 0, or -1 for an absent
// record or a failed close (reported through the error routine). The handle
// variable is not cleared.
int unlockFile(locked_file* handle);

// held_lock_descriptors as a list: what a child that writes under our locks
// is given to hold (CommonFlags::inheritedDescriptors, CommandSpec.h).
std::vector<int> heldLockDescriptors();

}  // namespace halvo

#endif
