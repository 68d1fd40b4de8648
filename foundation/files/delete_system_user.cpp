#include "foundation/files/delete_system_user.h"

#include <ctype.h>
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "foundation/files/file_str.h"
#include "foundation/syslib/accounts.h"
#include "foundation/syslib/config.h"
#include "foundation/syslib/error_log.h"
#include "foundation/syslib/exec.h"
#include "foundation/syslib/fs_util.h"

namespace {

constexpr const char *kFtpUsers = "/etc/ftpusers";
constexpr const char *kLoginDefaults = "/etc/login.defs";

// The directory of the mail spools: the second word of the first line of
// login.defs whose first word is MAIL_DIR; empty when there is none.
std::string mail_spool_directory()
{
    FILE *defaults = fopen(kLoginDefaults, "re");
    if (defaults == nullptr)
        emit_fatal_message(1, "Failed to load login defaults file: %s", strerror(errno));
    std::string directory;
    char *line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, defaults) >= 0) {
        char *rest = nullptr;
        const char *word = strtok_r(line, " \t\r\n", &rest);
        if (word == nullptr || strcmp(word, "MAIL_DIR") != 0)
            continue;
        const char *value = strtok_r(nullptr, " \t\r\n", &rest);
        if (value != nullptr)
            directory = value;
        break;
    }
    free(line);
    fclose(defaults);
    return directory;
}

// The real path of home when home is a directory itself (not a symbolic
// link) lying inside HTTPD_VHOSTS_D or /home by the library's one
// containment rule; "" otherwise.
std::string home_inside_hosting_roots(const char *home)
{
    struct stat status;
    if (lstat(home, &status) != 0 || !S_ISDIR(status.st_mode))
        return "";
    char *real = realpath(home, nullptr);
    if (real == nullptr)
        return "";
    const std::string resolved(real);
    free(real);
    for (const char *outer : {conf_value(CONF_HTTPD_VHOSTS_D), "/home"})
        if (outer != nullptr && dir_is_inside(resolved.c_str(), outer))
            return resolved;
    return "";
}

}  // namespace

int delete_system_user(const char *user, const char *home, int keep_home)
{
    if (user == nullptr || !isascii(static_cast<unsigned char>(user[0])) ||
        !isalnum(static_cast<unsigned char>(user[0]))) {
        errno = 0;
        emit_fatal_message(1, "Error: empty user");
    }
    if (getpwnam(user) == nullptr)
        return 0;

    struct stat status;
    if (stat(kFtpUsers, &status) == 0 && file_str_line(kFtpUsers, user, FILE_STR_REMOVE_EQUAL, 0) != 0) {
        errno = 0;
        emit_error_message(0, 0, "Unable to disable ftp access\n");
    }
    close_user_session(user);
    const pid_t crontab = fork_execl_pipes(-1, 1, -1, "/usr/bin/crontab", "/usr/bin/crontab", "-r", "-u", user,
                                           nullptr);
    wait_child(crontab, "/usr/bin/crontab");
    if (securelve(user))
        unjail_user(user);
    const int result = fork_execl_report("/usr/sbin/userdel", user, nullptr);
    if (result != 0)
        return result;

    if (!keep_home && home != nullptr) {
        // Resolved once: the tree removed is the one that was found inside a
        // hosting root, whatever the text of home resolves to later.
        const std::string resolved = home_inside_hosting_roots(home);
        if (!resolved.empty())
            remove_tree(resolved.c_str(), 1);
    }

    const std::string spool = mail_spool_directory();
    if (!spool.empty())
        remove_file((spool + "/" + user).c_str());
    return 0;
}
