// What surrounds a mailname: redirects, mail aliases, the autoresponder and its attachments.
// Each handler is still to be written: until then it refuses the run.
#include "tools/mxadm/MxadmCommands.h"

#include "tools/mxadm/CommandNotImplemented.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int addRedirectCommand(int, char**) {
    return commandNotImplemented("--add-redirect");
}

int removeRedirectCommand(int, char**) {
    return commandNotImplemented("--remove-redirect");
}

int setAutoresponderCommand(int, char**) {
    return commandNotImplemented("--set-autoresponder");
}

int resetAutoresponderCommand(int, char**) {
    return commandNotImplemented("--reset-autoresponder");
}

int addAliasCommand(int, char**) {
    return commandNotImplemented("--add-alias");
}

int removeAliasCommand(int, char**) {
    return commandNotImplemented("--remove-alias");
}

int listAttachmentsCommand(int, char**) {
    return commandNotImplemented("--list-attachments");
}

int addAttachmentCommand(int, char**) {
    return commandNotImplemented("--add-attachment");
}

int removeAttachmentCommand(int, char**) {
    return commandNotImplemented("--remove-attachment");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
