// rostadm: the panel's Mailman list commands.
#include "tools/maint/rostadm/Rostadm.h"

int main(int argc, char** argv)
{
    return rostadm_main(argc, argv);
}
