/*
 * Prints PHP assignment lines for the feature report on stdout and takes the mailbox password out
 * of the environment. The three password readers share the environment itself as state: each
 * removes what it has read, so whichever runs first decides what the others still find. After
 * env_password_cached, for example, env_password_crypted no longer sees a plain password. The two
 * caching readers each keep their own static buffer and flag, so neither sees the text the other
 * kept.
 */
#include "foundation/syslib/features.h"

#include "foundation/syslib/error_log.h"
#include "foundation/syslib/str_util.h"

#include <crypt.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

namespace {

const char kPlainVariable[] = "OXA_PASSWORD";
const char kCryptedVariable[] = "OXA_CRYPTED_PASSWORD";
const size_t kPasswordBufferSize = 4096;
const size_t kSaltCharacters = 8;

// The value of variable when it is set and not empty, else null.
const char *non_empty_env(const char *variable)
{
    const char *value = getenv(variable);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// Hashes password with a fresh MD5-crypt salt into buffer ("" on failure).
void crypt_with_fresh_salt(const char *password, char *buffer, size_t size)
{
    // Twelve bytes: "$1$" at 0 to 2, the salt characters at 3 to 10, the terminator at 11.
    char salt[3 + kSaltCharacters + 1] = "$1$";
    srand(static_cast<unsigned>(time(nullptr)));
    random_salt_chars(salt + 3, kSaltCharacters);
    salt[3 + kSaltCharacters] = '\0';
    const char *hash = crypt(password, salt);
    // Depending on the implementation, crypt() signals failure by null or by a text starting with
    // "*", which must not be kept as a hash.
    if (hash == nullptr || hash[0] == '*') {
        halvo_log(LOG_ERR, "crypt(): %s", strerror(errno));
        buffer[0] = '\0';
        return;
    }
    // crypt() returns static storage that its next call overwrites, hence the copy.
    str_copy_bounded(buffer, hash, size);
}

}  // namespace

extern "C" {

int print_feature(const char *key, const char *value)
{
    if (key == nullptr || value == nullptr)
        return -1;
    int written;
    // The match is exact, so "True" is printed as a quoted string.
    if (strcmp(value, "true") == 0 || strcmp(value, "false") == 0)
        written = printf("$features['%s'] = %s;\n", key, value);
    else
        written = printf("$features['%s'] = \"%s\";\n", key, value);
    return written < 0 ? -1 : 0;
}

int print_feature_array(const char *key, size_t count, const feature_pair *pairs)
{
    // A null pairs is accepted with count 0, which prints an empty array.
    if (key == nullptr || (count > 0 && pairs == nullptr))
        return -1;
    bool failed = printf("$features['%s'] = array(", key) < 0;
    for (size_t i = 0; i < count; ++i)
        if (printf("'%s'=>'%s',", pairs[i].key != nullptr ? pairs[i].key : "",
                   pairs[i].value != nullptr ? pairs[i].value : "") < 0)
            failed = true;
    if (printf(");\n") < 0)
        failed = true;
    return failed ? -1 : 0;
}

int mail_password_from_env(const char **password, int *is_crypted)
{
    const char *variable = kPlainVariable;
    int crypted = 0;
    const char *value = non_empty_env(kPlainVariable);
    if (value == nullptr) {
        variable = kCryptedVariable;
        crypted = 1;
        value = non_empty_env(kCryptedVariable);
    }
    if (value == nullptr)
        return -1;
    // Kept for the rest of the process: the caller may hold it until exit.
    char *copy = strdup(value);
    if (copy == nullptr) {
        halvo_log(LOG_ERR, "System error: %s\n", strerror(errno));
        return -1;
    }
    // Only after the copy, because value points into the environment; when strdup fails the
    // variable stays set.
    unsetenv(variable);
    if (password != nullptr)
        *password = copy;
    if (is_crypted != nullptr)
        *is_crypted = crypted;
    return 0;
}

const char *env_password_cached(void)
{
    static char buffer[kPasswordBufferSize];
    static bool taken = false;
    if (!taken) {
        // Set even when no password is found, so a variable set later is not picked up.
        taken = true;
        const char *value = getenv(kPlainVariable);
        if (value != nullptr)
            str_copy_bounded(buffer, value, sizeof buffer);
        unsetenv(kPlainVariable);
    }
    return buffer;
}

const char *env_password_crypted(void)
{
    static char buffer[kPasswordBufferSize];
    static bool taken = false;
    if (!taken) {
        taken = true;
        const char *plain = non_empty_env(kPlainVariable);
        const char *crypted = non_empty_env(kCryptedVariable);
        if (plain != nullptr)
            crypt_with_fresh_salt(plain, buffer, sizeof buffer);
        else if (crypted != nullptr)
            str_copy_bounded(buffer, crypted, sizeof buffer);
        else
            crypt_with_fresh_salt("", buffer, sizeof buffer);
        // Both go whichever was used, and only now, since plain and crypted point into the
        // environment.
        unsetenv(kPlainVariable);
        unsetenv(kCryptedVariable);
    }
    return buffer;
}

}  // extern "C"
