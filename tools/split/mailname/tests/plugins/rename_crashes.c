/* A rename plug-in that dies of a segmentation fault. */
#include <signal.h>

int rename_domain(const char *old_domain, const char *new_domain)
{
    (void)old_domain;
    (void)new_domain;
    /* Whatever handler the process had, the fault kills it. */
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    return 0;
}
