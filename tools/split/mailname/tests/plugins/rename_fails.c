/* A rename plug-in whose service could not rename the domain. */
int rename_domain(const char *old_domain, const char *new_domain)
{
    (void)old_domain;
    (void)new_domain;
    return 2;
}
