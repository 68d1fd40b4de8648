#include "tools/split/domain/DomainTool.h"
#include "tools/split/frame/SplitMain.h"

int main(int argc, char** argv) {
    return halvo::mail::mxadm_commands::runSplitTool(halvo::mail::mxadm_commands::dispatchDomainCommand, argc, argv);
}
