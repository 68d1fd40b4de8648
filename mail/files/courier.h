#ifndef HALVO_MAIL_FILES_COURIER_H
#define HALVO_MAIL_FILES_COURIER_H

// Variables of the Courier-IMAP settings files under /etc/courier-imap
// (shell-style lines NAME=value) and the restart of the Courier services that
// read them.
//
// A variable line of NAME begins, at its first character, with NAME directly
// followed by "="; lines with blanks in front, comments and other variables
// are copied as they are. Each file is rewritten through a temporary file
// "<path>.XXXXXX" beside it (written, given mode 0644, flushed to disk, then
// renamed onto the path), so Courier never reads a half-written file and a
// temporary file never stays behind; no lock is taken. Reports go through
// the error routine with status 0.

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define COURIER_CONFIG_DIR "/etc/courier-imap"

// The settings files, as indexes of the file table, each with its service:
// "pop3d" (courier-pop3d), "pop3d-ssl" (courier-pop3s), "imapd"
// (courier-imapd), "imapd-ssl" (courier-imaps), "authlib/authdaemonrc"
// (courier-authdaemon).
enum courier_file {
    COURIER_POP3D = 0,
    COURIER_POP3D_SSL = 1,
    COURIER_IMAPD = 2,
    COURIER_IMAPD_SSL = 3,
    COURIER_AUTHDAEMONRC = 4
};

enum courier_var_mode {
    COURIER_VAR_SET = 0,    // NAME=value (a null value is written as empty)
    COURIER_VAR_REMOVE = 1  // every NAME= line is dropped
};

// One variable. A list ends with an entry whose name is null; at most 31
// entries are looked at.
typedef struct courier_var {
    const char *name;
    int mode;
    const char *value;
} courier_var;

// One file and its variables. A job list ends with a job whose variable list
// is null. A required file that cannot be opened fails the job (-1, after
// the report); any other is left alone.
typedef struct courier_file_job {
    int file;
    const courier_var *vars;
    int required;
} courier_file_job;

// Passes one line (with or without its newline) of a file through the
// variable list onto out. Bit i of *written (0 at the start of each file)
// records that variable i was written or removed in this file. The first
// variable whose variable line this is claims it: a set variable writes
// "NAME=value\n" in its place the first time and drops later duplicates; a
// removed variable drops it. 1 when the line was claimed; 0 when it was
// copied (with a newline added when it had none). With a null line (the end
// of the file) every set variable not yet written is appended, and 0 is
// returned. A list of more than 31 entries is cut there with "Too many
// variables specified, tail is ignored\n". Write errors show in ferror(out).
int courier_write_var(const char *line, const courier_var *vars, uint32_t *written, FILE *out);

// Rewrites the file of every job in order, then restarts the service of
// every job in job order (also of a job whose file could not be opened,
// which is reported and is no failure unless the job's file is required).
// -1 for a job that fails while writing, or whose required file cannot be
// opened: the run stops there, files of earlier jobs keep their new
// content, and no service is restarted. Otherwise the bitwise OR of the
// restart results (0 when every restart worked).
int courier_update_config(const courier_file_job *jobs);

// SHORTNAMES="1" set (on) or removed (off) in authlib/authdaemonrc, then a
// restart of courier-authdaemon. The file is required: setting the accounts
// format is nothing but that edit, so a missing file gives -1.
int courier_set_shortnames(int on);

// In pop3d and pop3d-ssl: RELAYCLIENT set to the empty value (relayclient
// on) or removed, POPAUTH set to "1" (popauth on) or removed, and
// POPLOCK_TIME, the time taken as a signed 16-bit number: above 0 set to its
// decimal text, 0 removed, below 0 left as it is. In authlib/authdaemonrc:
// SHORTNAMES as courier_set_shortnames does. Then courier-pop3d,
// courier-pop3s and courier-authdaemon are restarted in this order.
int courier_set_relay_vars(int relayclient, int popauth, int poplock_time, int shortnames);

#ifdef __cplusplus
}
#endif

#endif
