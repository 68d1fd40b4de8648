/* A shared object that is no rename plug-in: it has no rename_domain. */
int rename_something_else(const char *old_domain, const char *new_domain)
{
    (void)old_domain;
    (void)new_domain;
    return 2;
}
