/*
 * Opens paths below the configured mail root, with a root descriptor held just for the call, and
 * cuts full paths down to the relative form those openers take.
 */
#include "mail/files/mail_root.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include "foundation/syslib/config.h"
#include "foundation/syslib/fs_util.h"
#include "foundation/syslib/owned_fd.h"

extern "C" int mail_root_open_root(void)
{
    return open(conf_value(CONF_HALVO_MAILNAMES_D), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

extern "C" int mail_root_open(const char *relative, int flags, mode_t mode)
{
    const halvo::OwnedFd root(mail_root_open_root());
    if (!root.ok())
        return -1;
    return open_beneath(root.get(), relative, flags, mode);
}

extern "C" int mail_root_open_parent(const char *relative, const char **last)
{
    const halvo::OwnedFd root(mail_root_open_root());
    if (!root.ok())
        return -1;
    return open_parent_beneath(root.get(), relative, last);
}

extern "C" const char *mail_root_relative(const char *path)
{
    const char *root = conf_value(CONF_HALVO_MAILNAMES_D);
    size_t length = strlen(root);
    while (length > 1 && root[length - 1] == '/')
        --length;
    // With root "/var/mail/", trimmed to "/var/mail", "/var/mail/a.com" gives "a.com" and
    // "/var/mailbox" is refused. A root of "/" keeps its slash, which the last test allows for.
    if (length == 0 || strncmp(path, root, length) != 0 || (path[length] != '/' && root[length - 1] != '/')) {
        errno = EINVAL;
        return nullptr;
    }
    const char *below = path + length;
    while (*below == '/')
        ++below;
    return below;
}
