// Mail-handler commands of handlers.db.
// Each handler is still to be written: until then it refuses the run.
#include "tools/mxadm/MxadmCommands.h"

#include "tools/mxadm/CommandNotImplemented.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int addHandlerCommand(int, char**) {
    return commandNotImplemented("--add-handler");
}

int updateHandlerCommand(int, char**) {
    return commandNotImplemented("--update-handler");
}

int removeHandlerCommand(int, char**) {
    return commandNotImplemented("--remove-handler");
}

int disableHandlerCommand(int, char**) {
    return commandNotImplemented("--disable-handler");
}

int enableHandlerCommand(int, char**) {
    return commandNotImplemented("--enable-handler");
}

int checkHandlerCommand(int, char**) {
    return commandNotImplemented("--check-handler");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
