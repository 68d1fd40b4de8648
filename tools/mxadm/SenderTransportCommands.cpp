// Sender-dependent transport commands.
// Each handler is still to be written: until then it refuses the run.
#include "tools/mxadm/MxadmCommands.h"

#include "tools/mxadm/CommandNotImplemented.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int addDomainToSenderTransportCommand(int, char**) {
    return commandNotImplemented("--add-domain-to-sender-transport");
}

int removeDomainFromSenderTransportCommand(int, char**) {
    return commandNotImplemented("--remove-domain-from-sender-transport");
}

int removeSenderTransportCommand(int, char**) {
    return commandNotImplemented("--remove-sender-transport");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
