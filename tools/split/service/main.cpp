/*
 * Starts the program by handing its dispatcher to runSplitTool, whose result becomes the exit
 * status.
 */
#include "tools/split/frame/SplitMain.h"
#include "tools/split/service/ServiceTool.h"

int main(int argc, char** argv) {
    using namespace halvo::mail::mxadm_commands;
    return runSplitTool(dispatchServiceCommand, argc, argv);
}
