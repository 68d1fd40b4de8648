#ifndef HALVO_SASL_AUXPROP_HALVO_AUXPROP_H
#define HALVO_SASL_AUXPROP_HALVO_AUXPROP_H

// libhalvoauxprop, the auxprop plug-in "halvo" of the SASL library: it serves
// the property userPassword of a mail user ("mailname@domain", or a mailname
// in the server's realm) from /var/spool/postfix/halvo/passwd.db, deciphered
// with the key /var/spool/postfix/halvo/passwd_db_key, and stores nothing.
//
// The plug-in speaks the auxprop interface of the SASL headers it is built
// against (SASL_AUXPROP_PLUG_VERSION), whose lookup returns a status code.
// The cipher key is read once by the entry point and kept until the SASL
// library calls the free entry; every lookup opens and closes the database
// itself, so that a changed passwd.db counts at the next lookup.
//
// Messages go through the SASL library's log (log_bridge.h); a password, plain
// or enciphered, is never logged. A plain password lives only until prop_set
// has copied it and is then overwritten with zero bytes; the enciphered value
// is wiped as well.
//
// Not thread-safe: the cipher's buffers are shared by the whole plug-in
// (halvo_cipher.h); the SASL library must not run two lookups at once.

#include <sasl/sasl.h>
#include <sasl/saslplug.h>

#ifdef __cplusplus
extern "C" {
#endif

// The descriptor handed to the SASL library: name "halvo", no features, no
// global context.
extern sasl_auxprop_plug_t halvo_auxprop_plugin;

// The entry point the SASL library looks up: halvo_auxprop_plug_init.
int sasl_auxprop_plug_init(const sasl_utils_t *utils, int max_version, int *out_version,
                           sasl_auxprop_plug_t **plug, const char *plugname);

// SASL_BADPARAM without out_version or plug; SASL_BADVERS when max_version
// is below SASL_AUXPROP_PLUG_VERSION; otherwise sets both and registers the
// password cipher with the key file: SASL_OK, or SASL_NOMECH when the key
// cannot be read (logged through utils when given: "Failed to initialize
// password cipher context"). Each SASL_OK is balanced by one call of the
// free entry.
int halvo_auxprop_plug_init(const sasl_utils_t *utils, int max_version, int *out_version,
                            sasl_auxprop_plug_t **plug, const char *plugname);

// Fills the requested properties of sparams' property context for the user
// (ulen bytes, no NUL among them): with SASL_AUXPROP_AUTHZID the names without
// a "*", else the "*" names; a property that has values is left alone unless
// SASL_AUXPROP_OVERRIDE is set (then it is erased first, even when nothing
// new is found). Only userPassword is served; cmusaslsecret* names are
// skipped silently, other names with the SASL_LOG_NOTE "halvo_auxprop_lookup():
// skipped unknown property '<name>'". A password that does not decipher
// stays unset (SASL_LOG_ERR "Failed to decrypt password for mail address
// '<user>@<realm>'").
// Result: SASL_OK when a property was set or none was to be served;
// otherwise SASL_FAIL when the database or the decipher failed, else
// SASL_NOUSER (no enabled user of an enabled domain). SASL_BADPARAM without
// sparams or user, or for a user with a NUL in it; SASL_NOMEM when the user
// cannot be copied (seterror "Out of Memory in halvoauxprop near line 60").
int halvo_auxprop_lookup(void *glob_context, sasl_server_params_t *sparams, unsigned flags, const char *user,
                         unsigned ulen);

// Stores nothing: SASL_OK without a property context (nothing to store);
// SASL_BADPARAM without sparams or user, or when the context lists no
// property; SASL_NOMEM when the user cannot be copied (seterror "Out of
// Memory in halvoauxprop near line 230"); SASL_FAIL when it cannot be split;
// otherwise SASL_NOUSER.
int halvo_auxprop_store(void *glob_context, sasl_server_params_t *sparams, struct propctx *ctx,
                        const char *user, unsigned ulen);

// Releases the password cipher.
void halvo_auxprop_free(void *glob_context, const sasl_utils_t *utils);

#ifdef __cplusplus
}
#endif

#endif
