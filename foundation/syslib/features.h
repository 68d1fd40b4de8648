#ifndef HALVO_FOUNDATION_SYSLIB_FEATURES_H
#define HALVO_FOUNDATION_SYSLIB_FEATURES_H

// Lines of the feature report (PHP assignments the panel reads) and the
// mailbox password that the panel hands over in the environment.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// One (key, value) pair of a list line.
typedef struct feature_pair {
    const char *key;
    const char *value;
} feature_pair;

// Prints "$features['KEY'] = true;" (or false) when value is exactly "true"
// or "false", otherwise "$features['KEY'] = \"VALUE\";", and a newline, on
// stdout; key and value are printed as given. 0, or -1 when nothing could be
// printed.
int print_feature(const char *key, const char *value);

// Prints "$features['KEY'] = array('K1'=>'V1','K2'=>'V2',);" and a newline
// on stdout (every pair followed by a comma). 0, or -1 when writing failed.
int print_feature_array(const char *key, size_t count, const feature_pair *pairs);

// Takes the mailbox password from OXA_PASSWORD (plain, *is_crypted 0) or,
// when that is unset or empty, from OXA_CRYPTED_PASSWORD (a crypt() hash,
// *is_crypted 1), and removes the variable it read from the environment.
// The text is a copy (malloc) that stays valid for the rest of the process;
// a caller done with it may free it. -1 (nothing removed) when neither holds
// a password.
int mail_password_from_env(const char **password, int *is_crypted);

// The first call keeps at most 4095 bytes of OXA_PASSWORD and removes the
// variable; every call returns that text ("" without a password).
const char *env_password_cached(void);

// The first call keeps a crypt() hash: of OXA_PASSWORD with a fresh MD5-crypt
// salt ("$1$" and 8 salt characters) when it is set and not empty, else the
// text of OXA_CRYPTED_PASSWORD when that is set and not empty, else the hash
// of the empty password; both variables are removed. Every call returns the
// kept text.
const char *env_password_crypted(void);

#ifdef __cplusplus
}
#endif

#endif
