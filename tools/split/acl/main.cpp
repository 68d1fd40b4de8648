/*
 * Runs mxadm-acl by passing its dispatcher to runSplitTool, whose result is the exit status.
 */
#include "tools/split/acl/AclTool.h"
#include "tools/split/frame/SplitMain.h"

int main(int argc, char** argv) {
    return halvo::mail::mxadm_commands::runSplitTool(halvo::mail::mxadm_commands::dispatchAclCommand, argc, argv);
}
