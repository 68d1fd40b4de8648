/*
 * Counts the calls made under each environment variable and raises SIGKILL when a count reaches
 * the number that variable holds.
 */
#include "foundation/syslib/kill_seam.h"

#include <signal.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The calls counted so far, one count per seam variable.
struct SeamCount {
    const char *variable;
    unsigned long calls;
};

SeamCount counts[8];

SeamCount *countOf(const char *variable)
{
    for (SeamCount &count : counts) {
        // Slots fill from the front, so the first empty one ends the search and goes to the new
        // variable. The pointer is kept, not the text, so the name must stay valid.
        if (count.variable == nullptr)
            count.variable = variable;
        if (strcmp(count.variable, variable) == 0)
            return &count;
    }
    return nullptr;
}

}  // namespace

void kill_seam_point(const char *variable)
{
    const char *value = getenv(variable);
    if (value == nullptr)
        return;
    char *end = nullptr;
    const unsigned long step = strtoul(value, &end, 10);
    if (end == value || *end != '\0' || step == 0)
        return;
    SeamCount *count = countOf(variable);
    if (count != nullptr && ++count->calls == step)
        raise(SIGKILL);
}

void kill_seam_step(void)
{
    kill_seam_point("HALVO_KILL_AFTER_STEP");
}
