#include "mail/files/domain_keys.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "foundation/files/file_copy.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/str_util.h"
#include "mail/files/mail_dir_name.h"

namespace {

constexpr size_t kPathBuffer = 4096;
const char kKeyName[] = "default";

struct FreeText {
    void operator()(char *text) const { free(text); }
};
using Text = std::unique_ptr<char, FreeText>;

struct FreeArray {
    void operator()(char **array) const { strarray_free(array); }
};
using TextArray = std::unique_ptr<char *, FreeArray>;

// The lower-cased copy of domain, or null after a report.
Text lower_domain(const char *domain)
{
    Text lower(str_tolower_dup(domain));
    if (!lower) {
        emit_error_message(0, 0, "cannot convert %s to lower case", domain);
        return lower;
    }
    // A domain names a directory of its own under the key directory only as one
    // path component other than "." and "..", the rule of the mail directories.
    if (!is_mail_dir_name(lower.get())) {
        errno = 0;
        emit_error_message(0, 0, "Invalid domain name '%s' for %s", domain, DOMAIN_KEYS_DIR);
        lower.reset();
    }
    return lower;
}

// The key directory of the lower-cased domain into buffer; false after a
// report when it does not fit.
bool key_directory(char *buffer, const char *domain)
{
    const int length = snprintf(buffer, kPathBuffer, "%s/%s", DOMAIN_KEYS_DIR, domain);
    if (length < 0 || static_cast<size_t>(length) >= kPathBuffer) {
        errno = 0;
        emit_error_message(0, 0, "Domain name '%s' is too long to be stored in %s", domain, DOMAIN_KEYS_DIR);
        return false;
    }
    return true;
}

// The key file path of the lower-cased domain into buffer; false after a
// report when it does not fit.
bool key_file(char *buffer, const char *domain)
{
    const int length = snprintf(buffer, kPathBuffer, "%s/%s/%s", DOMAIN_KEYS_DIR, domain, kKeyName);
    if (length < 0 || static_cast<size_t>(length) >= kPathBuffer) {
        errno = 0;
        emit_error_message(0, 0, "File name '%s' is too long to be stored in %s/%s", kKeyName, DOMAIN_KEYS_DIR,
                           domain);
        return false;
    }
    return true;
}

// The domains of the list; an empty array for an empty list; null after a
// report.
TextArray split_domains(const char *domains, bool *failed)
{
    *failed = false;
    if (domains == nullptr || domains[0] == '\0')
        return TextArray();
    TextArray list(strarray_split(domains, ","));
    if (!list) {
        emit_error_message(0, 0, "cannot split domains list '%s'\n", domains);
        *failed = true;
    }
    return list;
}

}  // namespace

int install_domain_keys(const char *domains, const char *key_file_path)
{
    struct stat info;
    if (stat(key_file_path, &info) != 0) {
        emit_error_message(0, 0, "No source file '%s': %s", key_file_path, strerror(errno));
        return -1;
    }
    // A FIFO would hold the copy for good and a device such as /dev/zero
    // would fill the disk; a directory is no key.
    if (!S_ISREG(info.st_mode)) {
        errno = 0;
        emit_error_message(0, 0, "No source file '%s': not a regular file", key_file_path);
        return -1;
    }
    const gid_t group = user_uid("popuser", 1);
    bool failed = false;
    const TextArray list = split_domains(domains, &failed);
    if (failed)
        return -1;
    int result = 0;
    for (char **domain = list.get(); domain != nullptr && *domain != nullptr; ++domain) {
        const Text lower = lower_domain(*domain);
        char directory[kPathBuffer];
        char key[kPathBuffer];
        if (!lower || !key_directory(directory, lower.get())) {
            result = -1;
            continue;
        }
        make_dirs_owned(directory, 0, 0, 0755);
        if (!key_file(key, lower.get())) {
            result = -1;
            continue;
        }
        copy_file_atomic(key_file_path, key, 0, group, 0440);
    }
    return result;
}

int remove_domain_keys(const char *domains)
{
    bool failed = false;
    const TextArray list = split_domains(domains, &failed);
    if (failed)
        return -1;
    int result = 0;
    for (char **domain = list.get(); domain != nullptr && *domain != nullptr; ++domain) {
        const Text lower = lower_domain(*domain);
        char directory[kPathBuffer];
        if (!lower || !key_directory(directory, lower.get())) {
            result = -1;
            continue;
        }
        remove_tree(directory, 1);
    }
    return result;
}

char *domain_key_path(const char *domain)
{
    const Text lower = lower_domain(domain);
    char key[kPathBuffer];
    if (!lower || !key_file(key, lower.get()))
        return nullptr;
    return str_printf("%s", key);
}

int domain_key_exists(const char *domain)
{
    const Text key(domain_key_path(domain));
    struct stat info;
    return key && stat(key.get(), &info) == 0 && S_ISREG(info.st_mode) ? 1 : 0;
}

int copy_domain_key(const char *domain, const char *aliases)
{
    if (!domain_key_exists(domain))
        return 0;
    const Text key(domain_key_path(domain));
    if (!key) {
        errno = 0;
        emit_error_message(0, 0, "Cannot get domainkeys key file for %s", domain);
        return -1;
    }
    return install_domain_keys(aliases, key.get());
}
