#ifndef HALVO_TOOLS_COMMON_POPLOCK_POPLOCK_H
#define HALVO_TOOLS_COMMON_POPLOCK_POPLOCK_H

// The POP-before-SMTP lock map hash:/var/spool/postfix/halvo-pop/poplock: a
// client that has just logged in by POP may relay until its deadline. Key
// the client's IP address, value the deadline (seconds since the epoch), ":"
// and the mailname. mxinit creates the map empty (rewriteTable) and then
// gives its database the owner postfix, the group popuser and mode 0460, and
// puts a compatibility link to it into the main map directory.
//
// Procedural: results only, nothing thrown. The two set-up routines report
// failure by their result alone (the user and group lookups print their own
// messages); poplockdb_write logs through halvo_log at LOG_ERR.

#ifdef __cplusplus
extern "C" {
#endif

#define POPLOCK_MAP_DIR "/var/spool/postfix/halvo-pop"
#define POPLOCK_MAP_SPEC "hash:" POPLOCK_MAP_DIR "/poplock"
#define POPLOCK_DB_NAME "poplock.db"
#define POPLOCK_DB_PATH POPLOCK_MAP_DIR "/" POPLOCK_DB_NAME
#define POPLOCK_MAIN_MAP_DIR "/var/spool/postfix/halvo"

// Owner postfix, group popuser, mode 0460 for the database file; a link at
// its path is not followed, and only a regular file with one link is
// changed. 1 on success, 0 when the user or group is unknown, the file is of
// another kind or has more links, or a change fails.
int set_poplock_owner(void);

// Replaces whatever is at /var/spool/postfix/halvo/poplock.db by a symbolic
// link to "../halvo-pop/poplock.db". 1 on success, 0 on failure.
int link_poplock_compat(void);

// Adds or replaces the lock record "<ip> <deadline>:<mailname>" with
// "/usr/sbin/postmap -i -r", under the map's lock like every writer of a
// table. A record that would not be exactly one record line (the table-text
// rule of postfix/TableText.h: an empty IP, white space in it or a line end
// in the mailname among others) is refused before postmap runs.
// 0 when postmap succeeded, -1 after logging the reason (postmap ended by a
// signal or with a non-zero status included).
int poplockdb_write(const char *ip, int deadline, const char *mailname);

#ifdef __cplusplus
}
#endif

#endif
