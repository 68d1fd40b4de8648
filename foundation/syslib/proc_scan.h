#ifndef HALVO_FOUNDATION_SYSLIB_PROC_SCAN_H
#define HALVO_FOUNDATION_SYSLIB_PROC_SCAN_H

// Finding and signalling processes: a scan of /proc, pid files, and the
// processes that /bin/ps lists with a text in one of its columns.
//
// What a process says about itself (its command name, its command line) is
// only compared, never parsed for more: the command name is taken as the
// text between the first "(" and the last ")" of /proc/<pid>/stat, so a name
// that holds blanks or parentheses cannot shift the fields after it. No
// function here ever signals a pid of 0 or less (kill() would take those for
// a process group or for every process): pid files and ps lines that give
// one are refused. Failures are logged through halvo_log (LOG_ERR) or the
// error routine with status 0; nothing ends the process.

#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

// What proc_scan reads of each process (bits of its flags).
enum proc_scan_flag {
    PROC_SCAN_NAME = 1,     // /proc/<pid>/stat: name and parent pid
    PROC_SCAN_PARENT = 2,   // the same file, the same fields
    PROC_SCAN_EXE = 4,      // the executable link; unreadable: skipped
    PROC_SCAN_CMDLINE = 8,  // the command line; cannot be opened: skipped
    PROC_SCAN_UIDS = 16,    // "Uid:" and "Gid:" of /proc/<pid>/status;
    PROC_SCAN_GIDS = 32     //   cannot be opened: skipped
};

// One visited process. Fields that the flags did not ask for are null, or
// -1 (cast to the id type) for the ids and the parent pid.
typedef struct proc_record {
    pid_t pid;
    pid_t ppid;
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    char *name;   // command name from /proc/<pid>/stat, without parentheses
    char *exe;    // target of /proc/<pid>/exe
    char **argv;  // /proc/<pid>/cmdline split at NUL bytes, null-terminated
} proc_record;

// Called for every process; the record lives until the call returns. A
// result of 0 or less ends the scan.
typedef int (*proc_scan_callback)(const proc_record *record, void *data);

// Visits every numeric directory of /proc (pid above 0) in directory order,
// fills the record by flags and calls callback with it and data. Returns the
// last callback result; 1 when no callback was made; -1 when /proc cannot
// be opened ("unable to open /proc filesystem: %s\n" logged). A process
// whose files vanish or cannot be read as flags require is skipped.
int proc_scan(int flags, proc_scan_callback callback, void *data);

// 0 when a process with that pid exists, non-zero otherwise (a pid of 0 or
// less counts as absent).
int proc_find_pid(pid_t pid);

// The pid of a process whose executable path equals path exactly, or -1
// (also when the scan fails).
pid_t proc_find_by_name(const char *path);

// A new copy (caller frees) of the executable path of pid, or null.
char *proc_exe_of_pid(pid_t pid);

// The decimal number at the start of the file (blanks before it are
// skipped), or -1: a missing file is silent; a file that cannot be opened
// logs "open() pidfile '%s' failed: %s", one that cannot be read "read from
// pidfile '%s' failed". A file that does not begin with a number, or whose
// number is 0 or does not fit a pid, gives -1 without a message.
pid_t read_pid_file(const char *path);

// proc_find_pid of read_pid_file: 0 when the file names a running process.
int pid_file_process_running(const char *path);

// Runs pidof with name (quietly) and returns its exit code (0: a process of
// that name runs). pidof is "/sbin/pidof", or "/bin/pidof" where the system
// has it only there.
int pidof_running(const char *name);

// Runs "/usr/bin/killall -<signal> <name>" (failures reported) and returns
// its exit result.
int killall_signal(const char *name, int signal);

// Lists the processes with "/bin/ps -Aww -o pid,<field>" and sends signal to
// each process whose line (the heading aside) holds pattern; a line counts
// once. Returns the number of matched processes (signal 0 therefore counts
// them), or -1 when ps failed ("send_signal_field(): /bin/ps failed") or the
// pattern is empty (it would match every process). A line without a pid
// above 0 at its start is reported as malformed and not signalled; a failed
// kill is reported and logged at LOG_INFO.
int send_signal_field(const char *field, const char *pattern, int signal);

#ifdef __cplusplus
}
#endif

#endif
