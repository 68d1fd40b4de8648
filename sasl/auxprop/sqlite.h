#ifndef HALVO_SASL_AUXPROP_SQLITE_H
#define HALVO_SASL_AUXPROP_SQLITE_H

// The plug-in's lookup in passwd.db: the stored (enciphered) userPassword of
// an enabled user of an enabled domain. Names are matched in lower case.
//
// Results are SASL status codes: SASL_OK with a new text in *value
// (allocated with the utilities' malloc; the caller wipes and frees it with
// _plug_free_string); SASL_NOUSER when the user is missing, disabled, in a
// disabled domain or has no userPassword; SASL_NOMEM when the copy cannot be
// had; SASL_FAIL when the database cannot be opened or read; SASL_BADPARAM
// without utilities (silently), for another missing argument or a property
// other than "userPassword" (seterror "Parameter Error in sqlite near line
// 22"). Database failures are logged through halvo_log at LOG_ERR; no
// password is ever logged.
//
// Each call opens the database read-only and closes it again. While another
// connection keeps it busy, preparing, stepping and closing are tried again
// with a pause that grows by 10 microseconds per attempt (sqlite_busy.h), for
// kPasswordCheckBusyMilliseconds at most: a database still busy then gives
// SASL_FAIL, logged with SQLite's "database is locked", as does a pause cut
// short by a signal.

#include <sasl/sasl.h>
#include <sasl/saslplug.h>

#ifdef __cplusplus
extern "C" {
#endif

int halvo_sqlite_get_property(const sasl_utils_t *utils, const char *path, const char *property,
                              const char *user, const char *realm, char **value);

#ifdef __cplusplus
}
#endif

#endif
