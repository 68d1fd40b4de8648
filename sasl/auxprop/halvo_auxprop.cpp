#include "sasl/auxprop/halvo_auxprop.h"

#include <stdlib.h>
#include <string.h>

#include "mail/authdb/cipher/mail_aes.h"
#include "sasl/auxprop/plugin_common.h"
#include "sasl/auxprop/sqlite.h"

namespace {

const char kKeyPath[] = "/var/spool/postfix/halvo/passwd_db_key";
const char kDatabasePath[] = "/var/spool/postfix/halvo/passwd.db";
const char kPasswordProperty[] = "userPassword";
const char kSecretPrefix[] = "cmusaslsecret";
char kPluginName[] = "halvo";

// The user name of an entry, split into mailname and realm; each part is
// wiped and freed with the object.
class ParsedUser {
public:
    explicit ParsedUser(const sasl_utils_t *utils) : utils_(utils) {}
    ParsedUser(const ParsedUser &) = delete;
    ParsedUser &operator=(const ParsedUser &) = delete;
    ~ParsedUser()
    {
        _plug_free_string(utils_, &copy_);
        _plug_free_string(utils_, &user_);
        _plug_free_string(utils_, &realm_);
    }

    // Copies the name: SASL_OK, or SASL_NOMEM after the seterror naming line.
    int copy(const char *name, unsigned length, int line)
    {
        copy_ = static_cast<char *>(utils_->malloc(static_cast<size_t>(length) + 1));
        if (copy_ == nullptr) {
            utils_->seterror(utils_->conn, 0, "Out of Memory in halvoauxprop near line %d", line);
            return SASL_NOMEM;
        }
        memcpy(copy_, name, length);
        copy_[length] = '\0';
        return SASL_OK;
    }

    // Splits the copy into user and realm, the server's user realm (else its
    // name) being the default realm: the result of _plug_parseuser.
    int split(const sasl_server_params_t *sparams)
    {
        const char *default_realm = sparams->user_realm != nullptr && *sparams->user_realm != '\0'
                                        ? sparams->user_realm
                                        : sparams->serverFQDN;
        return _plug_parseuser(utils_, &user_, &realm_, default_realm, sparams->serverFQDN, copy_);
    }

    const char *user() const { return user_; }
    const char *realm() const { return realm_; }

private:
    const sasl_utils_t *utils_;
    char *copy_ = nullptr;
    char *user_ = nullptr;
    char *realm_ = nullptr;
};

// What became of the properties the lookup tried to serve.
struct LookupOutcome {
    bool set = false;
    bool failed = false;
    bool missing = false;

    int status() const
    {
        if (set)
            return SASL_OK;
        if (failed)
            return SASL_FAIL;
        return missing ? SASL_NOUSER : SASL_OK;
    }
};

// Serves userPassword under the property's full name.
void serve_password(const sasl_server_params_t *sparams, const char *name, const ParsedUser &user,
                    LookupOutcome &outcome)
{
    const sasl_utils_t *utils = sparams->utils;
    char *enciphered = nullptr;
    const int found =
        halvo_sqlite_get_property(utils, kDatabasePath, kPasswordProperty, user.user(), user.realm(), &enciphered);
    if (found != SASL_OK) {
        (found == SASL_NOUSER ? outcome.missing : outcome.failed) = true;
        return;
    }
    char *plain = mail_aes_decrypt(enciphered);
    _plug_free_string(utils, &enciphered);
    if (plain == nullptr) {
        utils->log(utils->conn, SASL_LOG_ERR, "Failed to decrypt password for mail address '%s@%s'", user.user(),
                   user.realm());
        outcome.failed = true;
        return;
    }
    const size_t length = strlen(plain);
    if (utils->prop_set(sparams->propctx, name, plain, static_cast<int>(length)) == SASL_OK)
        outcome.set = true;
    else
        outcome.failed = true;
    explicit_bzero(plain, length);
    free(plain);
}

}  // namespace

extern "C" {

sasl_auxprop_plug_t halvo_auxprop_plugin = {
    0,                     // features
    0,                     // spare
    nullptr,               // global context
    halvo_auxprop_free,    // free
    halvo_auxprop_lookup,  // lookup
    kPluginName,           // name
    halvo_auxprop_store,   // store
};

int sasl_auxprop_plug_init(const sasl_utils_t *utils, int max_version, int *out_version,
                           sasl_auxprop_plug_t **plug, const char *plugname)
{
    return halvo_auxprop_plug_init(utils, max_version, out_version, plug, plugname);
}

int halvo_auxprop_plug_init(const sasl_utils_t *utils, int max_version, int *out_version,
                            sasl_auxprop_plug_t **plug, const char *plugname)
{
    if (out_version == nullptr || plug == nullptr)
        return SASL_BADPARAM;
    if (max_version < SASL_AUXPROP_PLUG_VERSION)
        return SASL_BADVERS;
    *out_version = SASL_AUXPROP_PLUG_VERSION;
    *plug = &halvo_auxprop_plugin;
    if (mail_aes_init(kKeyPath))
        return SASL_OK;
    if (utils != nullptr)
        utils->log(nullptr, SASL_LOG_ERR, "Failed to initialize password cipher context");
    return SASL_NOMECH;
}

int halvo_auxprop_lookup(void *glob_context, sasl_server_params_t *sparams, unsigned flags, const char *user,
                         unsigned ulen)
{
    if (sparams == nullptr || sparams->utils == nullptr || user == nullptr)
        return SASL_BADPARAM;
    // A NUL would cut the name short: the lookup would serve a shorter name
    // than the one being authenticated.
    if (memchr(user, '\0', ulen) != nullptr)
        return SASL_BADPARAM;
    const sasl_utils_t *utils = sparams->utils;
    ParsedUser parsed(utils);
    const int copied = parsed.copy(user, ulen, 60);
    if (copied != SASL_OK)
        return copied;
    const int split = parsed.split(sparams);
    if (split != SASL_OK)
        return split;

    const struct propval *requested = utils->prop_get(sparams->propctx);
    if (requested == nullptr)
        return SASL_OK;
    const bool authzid = (flags & SASL_AUXPROP_AUTHZID) != 0;
    const bool override_values = (flags & SASL_AUXPROP_OVERRIDE) != 0;
    LookupOutcome outcome;
    for (const struct propval *property = requested; property->name != nullptr; ++property) {
        const bool starred = property->name[0] == '*';
        if (starred == authzid)
            continue;
        const char *bare = starred ? property->name + 1 : property->name;
        if (property->values != nullptr && !override_values)
            continue;
        if (strncmp(bare, kSecretPrefix, sizeof kSecretPrefix - 1) == 0)
            continue;
        if (strcmp(bare, kPasswordProperty) != 0) {
            utils->log(utils->conn, SASL_LOG_NOTE, "%s():   skipped unknown property '%s'", "halvo_auxprop_lookup",
                       bare);
            continue;
        }
        if (property->values != nullptr)
            utils->prop_erase(sparams->propctx, property->name);
        serve_password(sparams, property->name, parsed, outcome);
    }
    return outcome.status();
}

int halvo_auxprop_store(void *glob_context, sasl_server_params_t *sparams, struct propctx *ctx,
                        const char *user, unsigned ulen)
{
    if (ctx == nullptr)
        return SASL_OK;
    if (sparams == nullptr || sparams->utils == nullptr || user == nullptr)
        return SASL_BADPARAM;
    const sasl_utils_t *utils = sparams->utils;
    ParsedUser parsed(utils);
    if (parsed.copy(user, ulen, 230) != SASL_OK)
        return SASL_NOMEM;
    if (parsed.split(sparams) != SASL_OK)
        return SASL_FAIL;
    return utils->prop_get(ctx) == nullptr ? SASL_BADPARAM : SASL_NOUSER;
}

void halvo_auxprop_free(void *glob_context, const sasl_utils_t *utils)
{
    mail_aes_cleanup();
}

}  // extern "C"
