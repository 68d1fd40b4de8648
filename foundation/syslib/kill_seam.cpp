#include "foundation/syslib/kill_seam.h"

#include <signal.h>
#include <stdlib.h>

namespace {

unsigned long steps_done = 0;

}  // namespace

void kill_seam_step(void)
{
    const char *value = getenv("HALVO_KILL_AFTER_STEP");
    if (value == nullptr)
        return;
    char *end = nullptr;
    const unsigned long step = strtoul(value, &end, 10);
    if (end == value || *end != '\0' || step == 0)
        return;
    if (++steps_done == step)
        raise(SIGKILL);
}
