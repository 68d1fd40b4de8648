// rostadm: the panel's Mailman list commands.
#include "foundation/errors/FatalExit.h"
#include "tools/maint/rostadm/Rostadm.h"

int main(int argc, char** argv)
{
    return halvo::statusOfRun([&] { return rostadm_main(argc, argv); });
}
