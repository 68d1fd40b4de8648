#ifndef HALVO_SASL_AUXPROP_PLUGIN_COMMON_H
#define HALVO_SASL_AUXPROP_PLUGIN_COMMON_H

// The few plug-in support routines of the SASL library's plug-in kit that the
// auxprop plug-in needs (Debian ships the SASL headers without that kit).
// Every text they hand out is allocated with the utilities' malloc and is the
// caller's, to be given back with _plug_free_string. Results are SASL status
// codes; nothing is logged.

#include <sasl/sasl.h>
#include <sasl/saslplug.h>

#ifdef __cplusplus
extern "C" {
#endif

// A copy of in in *out (its length in *outlen when that is not null).
// SASL_BADPARAM for a missing argument, SASL_NOMEM when the copy cannot be
// allocated (*out then null).
int _plug_strdup(const sasl_utils_t *utils, const char *in, char **out, int *outlen);

// Wipes the text *string with zero bytes, frees it and sets *string to null;
// a null pointer or text is left alone.
void _plug_free_string(const sasl_utils_t *utils, char **string);

// Splits input, "user" or "user@realm", at its last "@" into new copies of
// the user and the realm. Without an "@" the realm is user_realm when that is
// set and not empty, else server_fqdn. SASL_BADPARAM when utils, user, realm,
// server_fqdn or input is missing; SASL_NOMEM when a copy cannot be had (both
// results are then null).
int _plug_parseuser(const sasl_utils_t *utils, char **user, char **realm, const char *user_realm,
                    const char *server_fqdn, const char *input);

#ifdef __cplusplus
}
#endif

#endif
