/* A rename plug-in whose service renames the domain: it notes the call in
   the file RENAME_PLUGIN_LOG names, one line per call. */
#include <stdio.h>

int rename_domain(const char *old_domain, const char *new_domain)
{
    FILE *log = fopen(RENAME_PLUGIN_LOG, "a");
    if (log == NULL)
        return 3;
    fprintf(log, "%s -> %s\n", old_domain, new_domain);
    return fclose(log) == 0 ? 0 : 3;
}
