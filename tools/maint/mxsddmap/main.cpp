// mxsddmap: rebuilds the sender-dependent transport map and its master.cf
// services from "<domain>,<IPv4>,<IPv6>" lines on stdin. No arguments.
#include "foundation/errors/FatalReport.h"
#include "tools/maint/mxsddmap/SddMapRebuild.h"

int main(int argc, char** argv)
{
    return halvo::runMain(
        [](int, char**) {
            halvo::maint::rebuildSddTransportMaps();
            return 0;
        },
        argc, argv);
}
