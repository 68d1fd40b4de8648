/*
 * Copies, wipes and splits the texts that pass between the plug-in and the SASL library. Both
 * copying routines take their memory through one helper from the utilities' malloc, and the
 * release routine is its counterpart, so a text must go back with utilities whose free matches
 * that malloc. Nothing is remembered between calls.
 */
#include "sasl/auxprop/plugin_common.h"

#include <string.h>

namespace {

// A copy of the first length characters of text, NUL-terminated, or null.
char *copy_of(const sasl_utils_t *utils, const char *text, size_t length)
{
    char *copy = static_cast<char *>(utils->malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

extern "C" {

int _plug_strdup(const sasl_utils_t *utils, const char *in, char **out, int *outlen)
{
    if (utils == nullptr || in == nullptr || out == nullptr)
        return SASL_BADPARAM;
    const size_t length = strlen(in);
    *out = copy_of(utils, in, length);
    if (*out == nullptr)
        return SASL_NOMEM;
    if (outlen != nullptr)
        *outlen = static_cast<int>(length);
    return SASL_OK;
}

void _plug_free_string(const sasl_utils_t *utils, char **string)
{
    if (utils == nullptr || string == nullptr || *string == nullptr)
        return;
    // The wipe has to come before the free, and explicit_bzero is a call the compiler may not drop
    // as a dead store.
    explicit_bzero(*string, strlen(*string));
    utils->free(*string);
    *string = nullptr;
}

int _plug_parseuser(const sasl_utils_t *utils, char **user, char **realm, const char *user_realm,
                    const char *server_fqdn, const char *input)
{
    if (utils == nullptr || user == nullptr || realm == nullptr || server_fqdn == nullptr || input == nullptr)
        return SASL_BADPARAM;
    // The realm is a domain, which holds no "@"; a user part may.
    const char *at = strrchr(input, '@');
    if (at != nullptr) {
        *user = copy_of(utils, input, static_cast<size_t>(at - input));
        *realm = copy_of(utils, at + 1, strlen(at + 1));
    } else {
        const char *default_realm = user_realm != nullptr && *user_realm != '\0' ? user_realm : server_fqdn;
        *user = copy_of(utils, input, strlen(input));
        *realm = copy_of(utils, default_realm, strlen(default_realm));
    }
    if (*user == nullptr || *realm == nullptr) {
        // One copy may have succeeded without the other; the release skips the null one.
        _plug_free_string(utils, user);
        _plug_free_string(utils, realm);
        return SASL_NOMEM;
    }
    return SASL_OK;
}

}  // extern "C"
