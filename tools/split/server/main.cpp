/*
 * Starts mxadm-server by handing its dispatcher and arguments to runSplitTool.
 */
#include "tools/split/frame/SplitMain.h"
#include "tools/split/server/ServerTool.h"

int main(int argc, char** argv) {
    return halvo::mail::mxadm_commands::runSplitTool(halvo::mail::mxadm_commands::dispatchServerCommand, argc, argv);
}
