/*
 * Answers whether debugging is on, comparing text: "00" counts as on.
 */
#include "foundation/syslib/installer_debug.h"

#include <stdlib.h>
#include <string.h>

int installer_debug_enabled(void)
{
    const char *value = getenv("HALVO_INSTALLER_DEBUG");
    return value != NULL && strcmp(value, "0") != 0;
}
