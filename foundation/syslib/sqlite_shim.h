#ifndef HALVO_FOUNDATION_SYSLIB_SQLITE_SHIM_H
#define HALVO_FOUNDATION_SYSLIB_SQLITE_SHIM_H

// The one hook of this system into SQLite (sqlite_library.h), in three parts:
//
// - In a process of root's, every file SQLite opens by name through its
//   default VFS (a database, its journal, its directory) is opened without
//   waiting, and refused unless it is a regular file or a directory (or the
//   random device SQLite reads): a directory another user can write may hold
//   that user's FIFO under a database's name or its journal's. A regular
//   file whose open would wait has another process's lease, which SQLite
//   would take for a file it may only read (and open a database read-only,
//   without its write lock): it is opened again through /proc and waited
//   for until the lease is given up (the kernel ends a lease not given up
//   after its lease-break-time). sqlite_shim_install() puts this in place
//   once, for every connection of the process from then on (SQLite's
//   system calls are the process's); its callers are root's programs, the
//   writers and readers of passwd.db. Another user's process (the SASL
//   plug-in in smtpd, whose SQLite is its host's, and which a host may
//   unload) is left as it is, since only that user could plant what would
//   hold it.
// - The VFS sqlite_shim_vfs() ("halvo-shim", the default one beneath) opens
//   the next main database on a descriptor handed over with
//   sqlite_shim_open_next_on: SQLite never opens, locks, syncs or closes
//   that file itself, and each write and truncation it makes is told to the
//   handler. Its other files are the default VFS's.
// - Its kill mode, for the tests' seams: with sqlite_shim_kill_at_write(n),
//   the process ends by SIGKILL in place of its nth write to a main database
//   opened through the VFS, or the nth sqlite_shim_count_write() of its
//   caller's own steps, as a writer killed half-way.
//
// Nothing here logs; not thread-safe (the handed descriptor is
// process-wide, as the connections are used).

#include <sys/types.h>

namespace halvo {

void sqlite_shim_install();

// What a main database opened on a descriptor tells its owner.
struct SqliteFileHandler {
    void (*wrote)(void *context, off_t offset, off_t length);
    void (*truncated)(void *context, off_t size);
    void *context;
};

// The shim's VFS name, registered on the first call; null when SQLite or its
// default VFS cannot be had.
const char *sqlite_shim_vfs();
// The next main database opened through the VFS is descriptor, told to
// handler; -1 lets it go again (a main database opened then fails).
void sqlite_shim_open_next_on(int descriptor, const SqliteFileHandler &handler);

// 0 turns the kill mode off.
void sqlite_shim_kill_at_write(unsigned long write);
void sqlite_shim_count_write();

}  // namespace halvo

#endif
