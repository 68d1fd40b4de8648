#ifndef HALVO_FOUNDATION_SYSLIB_KILL_SEAM_H
#define HALVO_FOUNDATION_SYSLIB_KILL_SEAM_H

// The fault-injection seam of the changes made in several steps (a rename
// moves the lookup tables, the mail directory, passwd.db and handlers.db in
// turn): such a change calls kill_seam_step() after each of its steps. With
// HALVO_KILL_AFTER_STEP=n in the environment, which only the tests set, the
// n-th call of the process ends it at once with SIGKILL, as a kill between
// that step and the next would: nothing is flushed, undone or reported.
// Unset, or not a positive number, the call does nothing. The variable is
// read at each call; the count is the process's and is never reset.

#ifdef __cplusplus
extern "C" {
#endif

void kill_seam_step(void);

// A seam of its own, counted apart from the steps: the n-th call with the
// environment variable set to n ends the process as kill_seam_step does.
// The seams of this system: HALVO_KILL_AFTER_RECORD after each record or key
// line of a batch for postmap is written, HALVO_KILL_AFTER_MAIN_CF_WRITE
// after each postconf run that writes main.cf, and
// HALVO_KILL_AFTER_CRONTAB_START once crontab has been started on a user's
// new crontab.
void kill_seam_point(const char *variable);

#ifdef __cplusplus
}
#endif

#endif
