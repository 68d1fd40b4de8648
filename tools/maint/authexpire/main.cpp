// authexpire: drops the expired POP-before-SMTP locks; run by root's crontab
// (see PopLockCleanup.h). It takes no arguments.

#include "tools/maint/authexpire/PopLockCleanup.h"

int main()
{
    return halvo::mail::poplock::runAuthexpire();
}
