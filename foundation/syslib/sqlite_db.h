#ifndef HALVO_FOUNDATION_SYSLIB_SQLITE_DB_H
#define HALVO_FOUNDATION_SYSLIB_SQLITE_DB_H

// Creation of the panel's SQLite database files. The database is named in
// messages by a label of the caller (such as "mail handlers"). Failures are
// logged through halvo_log.

#ifdef __cplusplus
extern "C" {
#endif

// Creates every missing directory of the directory part of db_path (mode
// 0755). 0, or -1 after logging at LOG_CRIT ("Memory allocation error",
// "Unable to get dirname for %s database (%s): %s (%d)", "Unable to create
// directories for %s database (%s): %s (%d)").
int db_create_parent_dirs(const char *db_path, const char *label);

// Opens db_path (creating the file when missing) with a busy timeout of
// 50 ms, runs the schema statements (one text, several statements allowed)
// and closes the database. While another connection keeps the database busy
// the statements and the close are tried again, with a pause that grows by
// 10 microseconds per attempt, until the pause would reach one second or a
// sleep fails: then -1 without a message. Otherwise 0, or -1 after logging at
// LOG_ERR ("Unable to open database %s: %s", "Unable to re-create %s
// database: %s").
int sqlite_create_db(const char *db_path, const char *schema, const char *label);

#ifdef __cplusplus
}
#endif

#endif
