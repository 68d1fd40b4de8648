#ifndef HALVO_FOUNDATION_FILES_FILE_COPY_H
#define HALVO_FOUNDATION_FILES_FILE_COPY_H

// File copies of the procedural library.

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies source onto target in place (or onto stdout when target is "-")
// while holding target's lock (locked_file.h). A new target is created with
// the source's mode bits; an existing one keeps its owner and mode. Equal
// texts for source and target do nothing. The copy is flushed to the disk
// (fsync) before the lock is released. 0 on success, 1 on failure
// (reported through the error routine, status 0; a failed stat of the source
// through halvo_log at LOG_ERR). A copy that fails midway may leave the
// target cut short.
int copy_file_locked(const char *source, const char *target);

// Copies the rest of source_fd onto target_fd; source and target name them
// in the messages. 0, or 1 after "Error while copying file %s to %s: %s" (a
// failed read) or "Unable to copy file %s to %s: %s\n" (a failed write)
// through the error routine (status 0).
int copy_file_data(int source_fd, int target_fd, const char *source, const char *target);

// Copies source into a new uniquely named file "<target>.XXXXXX" beside
// target, gives it owner, group and mode, flushes it to the disk (fsync) and
// renames it onto target, so that target is replaced whole or not at all,
// also across a crash. Takes no lock. Every failure removes
// the new file and ends the process with status 1 through the error routine;
// returns 0.
int copy_file_atomic(const char *source, const char *target, uid_t owner, gid_t group,
                     mode_t mode);

#ifdef __cplusplus
}
#endif

#endif
