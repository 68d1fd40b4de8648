#ifndef HALVO_FOUNDATION_SYSLIB_EXEC_H
#define HALVO_FOUNDATION_SYSLIB_EXEC_H

// Running outside programs from the procedural library. Programs are started
// as by execv (no search of PATH), without a fork where nothing of ours runs
// in the child (foundation/process/Spawn.h); a program that cannot be started
// so is started once more by fork, whose child tells why as each function
// below says. An argument vector is a null-terminated array of texts; the
// list forms (…l…) take the same texts as arguments ended by a null.
//
// Exit result: the child's exit code (0 to 255) when it exited normally; -1
// when it was killed or stopped by a signal or could not be waited for,
// unless a function says otherwise.
//
// Capture buffers (out, err): the caller passes the address of a char
// pointer, which the call clears first; a stream that wrote anything comes
// back as a NUL-terminated heap text the caller frees; a stream that never
// became readable leaves the pointer null.

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// The path first, then at most 99 arguments, null-terminated. All standard
// streams on /dev/null; waits. Exit code; 1 when killed by a signal; 255
// when the program could not be started. A failed fork ends the process.
int fork_execv(const char *path, ...);

// Inherited streams; waits. The raw wait status (255 << 8 when the program
// could not be started; -1 when the wait failed). A failed fork ends the
// process.
int spawn_and_wait(const char *path, char *const argv[]);

// Starts path with the given descriptors as its stdin, stdout and stderr (-1
// for /dev/null; a descriptor is closed in the child once placed) and every
// other descriptor closed; does not wait. Returns the pid. A failed fork ends
// the process; a child that cannot place its descriptors or run the program
// prints why on its stderr and ends with 255.
pid_t fork_execv_pipes(int fd_in, int fd_out, int fd_err, const char *path, char *const argv[]);
// The same with the whole vector, first entry included, as arguments.
pid_t fork_execl_pipes(int fd_in, int fd_out, int fd_err, const char *path, ...);

// stdin inherited, stdout and stderr captured; waits. Exit result. When the
// child has ended but its streams stay open (a process it started holds
// them), what is not read after one silent second is dropped.
int fork_execv_getouterr(char **out, char **err, const char *path, char *const argv[]);
int fork_execl_getouterr(char **out, char **err, const char *path, ...);

// As fork_execv_getouterr with only stdout captured (stderr inherited).
int fork_execv_getout(char **out, const char *path, char *const argv[]);
int fork_execl_getout(char **out, const char *path, ...);

// fork_execv_getouterr; when the result is not 0 and quiet is 0, writes the
// captured stdout to stderr and reports "%s execution failed:\n%s" (path,
// captured stderr), or "%s execution failed (no output)", through the error
// routine without ending the process. Exit result.
int fork_execv_report(const char *path, char *const argv[], int quiet);
// The path first, then at most 99 arguments; not quiet.
int fork_execl_report(const char *path, ...);
// The whole vector, first entry included, as arguments; not quiet.
int fork_execl_report_alloc(const char *path, ...);

// Runs the panel utility "<PRODUCT_ROOT_D>/admin/sbin/<name>" through
// fork_execv_report (not quiet). A name with a "/" is refused: -1 after
// "Utility name '%s' is invalid. Use only utility name without path.".
int run_admin_utility(const char *name, char *const argv[]);
// The built path first, then at most 99 arguments.
int run_admin_utilityl(const char *name, ...);
// "/usr/lib/halvo-9.0/<name>", the built path first, then at most 99
// arguments.
int run_lib_utility(const char *name, ...);

// The two descriptors as the child's stdin and stdout, its stderr passed on
// through the error routine (so it appears on our stderr and stdout); waits.
// fd_in 0 or fd_out 1 is refused with -1. Exit result.
int util_exec(int fd_in, int fd_out, const char *path, char *const argv[]);

// Runs command through the shell ("/bin/sh -c") and captures its stdout into *out
// (always a text when the command ran, "" for no output). The shell's exit
// code, 128 plus the signal number when a signal ended the shell; -1 when it
// could not be started.
int popen_exec(char **out, const char *command);
// popen_exec, reporting a failure or a non-zero result through the error
// routine without ending the process; the output is freed.
int popen_exec_checked(const char *command);
// Runs command through the shell with input as its stdin. The shell's exit
// code as popen_exec gives it; -1 after a report when it could not be
// started or did not take the whole input (a command that stops reading does
// not raise SIGPIPE in the caller).
int popen_write(const char *command, const char *input);

// Waits for pid (stopped children included) and returns its exit result;
// signals and failures are logged. name (null: "<unknown>") names the
// program in the messages; a negative pid logs that the fork failed. The
// raw status goes to *status when status is not null.
int wait_child_status(pid_t pid, const char *name, int *status);
// -1 for pid -1, else wait_child_status without the raw status.
int wait_child(pid_t pid, const char *name);

#ifdef __cplusplus
}
#endif

#endif
