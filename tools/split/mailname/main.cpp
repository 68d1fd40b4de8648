/*
 * Runs one dispatchMailnameCommand command through runSplitTool, whose result is the exit status.
 */
#include "tools/split/frame/SplitMain.h"
#include "tools/split/mailname/MailnameTool.h"

int main(int argc, char** argv) {
    return halvo::mail::mxadm_commands::runSplitTool(halvo::mail::mxadm_commands::dispatchMailnameCommand, argc, argv);
}
