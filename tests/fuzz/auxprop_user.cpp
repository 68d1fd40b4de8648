// The SASL plug-in's split of a user name into user and realm, the first
// thing it does with the name a client sent: the parts put together again
// give the name (at its last "@"), a name without "@" gets the default
// realm, and nothing is read or written outside the given text.

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "sasl/auxprop/plugin_common.h"

namespace {

void check(bool condition)
{
    if (!condition)
        abort();
}

void *allocate(size_t size)
{
    return malloc(size);
}

void release(void *block)
{
    free(block);
}

// Utilities with only what the routines use: the allocator.
sasl_utils_t make_utils()
{
    sasl_utils_t utils;
    memset(&utils, 0, sizeof utils);
    utils.malloc = allocate;
    utils.free = release;
    return utils;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const sasl_utils_t utils = make_utils();
    // The plug-in refuses a name with a NUL before it splits it.
    const std::string name(reinterpret_cast<const char *>(data), size);
    if (name.find('\0') != std::string::npos)
        return 0;

    for (const char *user_realm : {static_cast<const char *>(nullptr), "", "realm.example"}) {
        char *user = nullptr;
        char *realm = nullptr;
        check(_plug_parseuser(&utils, &user, &realm, user_realm, "server.example", name.c_str()) == SASL_OK);
        check(user != nullptr && realm != nullptr);
        const size_t at = name.rfind('@');
        if (at != std::string::npos) {
            check(std::string(user) + "@" + realm == name);
            check(strchr(realm, '@') == nullptr);
        } else {
            check(name == user);
            check(std::string(realm) == (user_realm != nullptr && *user_realm ? user_realm : "server.example"));
        }
        _plug_free_string(&utils, &user);
        _plug_free_string(&utils, &realm);
        check(user == nullptr && realm == nullptr);
    }
    return 0;
}
