// Preloaded in front of libcrypt for the tests of halvo_saslauthd: every
// crypt() call is handed on to libcrypt's after the method of its setting
// and the parameters that set its work ("$6$", "$6$rounds=1000$" and the
// like: neither the password nor the salt) have been appended, one line per
// call, to the file that HALVO_CRYPT_RECORD names. So a test sees how many
// hashes a check computed, and of which kind and cost, without timing.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern "C" char *crypt(const char *phrase, const char *setting)
{
    typedef char *(*CryptFunction)(const char *, const char *);
    static const CryptFunction next = reinterpret_cast<CryptFunction>(dlsym(RTLD_NEXT, "crypt"));
    const char *path = getenv("HALVO_CRYPT_RECORD");
    if (path != nullptr) {
        // "$id$" and the parameters after it ("rounds=N$"), which set the
        // work; the salt and what follows it are left out.
        size_t length = strlen(setting);
        if (setting[0] == '$') {
            const char *end = strchr(setting + 1, '$');
            while (end != nullptr) {
                length = static_cast<size_t>(end - setting) + 1;
                const char *next = strchr(end + 1, '$');
                const char *equals = strchr(end + 1, '=');
                if (next == nullptr || equals == nullptr || equals > next)
                    break;
                end = next;
            }
        }
        const std::string line = std::string(setting, length) + "\n";
        const int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (file >= 0) {
            if (write(file, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                abort();
            close(file);
        }
    }
    return next(phrase, setting);
}
