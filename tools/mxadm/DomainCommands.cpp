// Domain commands: a mail domain as a whole, its quota, DomainKeys, aliases and the policy for mail to names it does not have.
// Each handler is still to be written: until then it refuses the run.
#include "tools/mxadm/MxadmCommands.h"

#include "tools/mxadm/CommandNotImplemented.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int addDomainCommand(int, char**) {
    return commandNotImplemented("--add-domain");
}

int removeDomainCommand(int, char**) {
    return commandNotImplemented("--remove-domain");
}

int turnOnDomainCommand(int, char**) {
    return commandNotImplemented("--turn-on-domain");
}

int turnOffDomainCommand(int, char**) {
    return commandNotImplemented("--turn-off-domain");
}

int setDomainDiskQuotaCommand(int, char**) {
    return commandNotImplemented("--set-domain-disk-quota");
}

int setBounceCommand(int, char**) {
    return commandNotImplemented("--set-bounce");
}

int setCatchallCommand(int, char**) {
    return commandNotImplemented("--set-catchall");
}

int setRejectCommand(int, char**) {
    return commandNotImplemented("--set-reject");
}

int unsetRejectCommand(int, char**) {
    return commandNotImplemented("--unset-reject");
}

int addDomainAliasCommand(int, char**) {
    return commandNotImplemented("--add-domain-alias");
}

int delDomainAliasCommand(int, char**) {
    return commandNotImplemented("--del-domain-alias");
}

int renameDomainAliasCommand(int, char**) {
    return commandNotImplemented("--rename-domain-alias");
}

int setDomainKeyCommand(int, char**) {
    return commandNotImplemented("--set-domain-key");
}

int removeDomainKeyCommand(int, char**) {
    return commandNotImplemented("--remove-domain-key");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
