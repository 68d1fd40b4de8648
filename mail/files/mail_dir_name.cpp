/*
 * Checks a name by plain string comparison, so "..." and ".qmail" pass while "a/b" fails.
 */
#include "mail/files/mail_dir_name.h"

#include <string.h>

extern "C" int is_mail_dir_name(const char *name)
{
    if (name == nullptr || name[0] == '\0')
        return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    return strchr(name, '/') == nullptr ? 1 : 0;
}
