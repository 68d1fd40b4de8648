#ifndef HALVO_FOUNDATION_FILES_UTILITIES_SEM_H
#define HALVO_FOUNDATION_FILES_UTILITIES_SEM_H

// Numbered process locks kept as POSIX record locks on one file,
// "<PRODUCT_ROOT_D>/var/utilities.sem": lock n is a write lock on the byte at
// offset n (the file itself stays empty). Record locks belong to the process:
// taking a lock the process already holds succeeds, and closing the file
// releases all of them. Every failure ends the process with status 1 through
// the error routine; a call interrupted by a signal is repeated.

#ifdef __cplusplus
extern "C" {
#endif

// Opens the lock file for writing (created with mode 0600). When its
// directory is missing, creates it (mode 0755) and opens again. Non-zero when
// the file opened at once, 0 when the directory had to be created first.
// A process that has the file open already keeps that descriptor.
int init_sem(void);

// Takes lock semnum without waiting: 0, or -1 when another process holds it.
int sem_lock(long semnum);

// Takes lock semnum, waiting while another process holds it: 1.
int sem_lock_wait(long semnum);

// Releases lock semnum: 1.
int sem_unlock(long semnum);

// Closes the lock file, which releases every lock of the process: 0.
int shutdown_sem(void);

#ifdef __cplusplus
}
#endif

#endif
