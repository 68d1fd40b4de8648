// Mailname commands: a mail account of a domain, its mailbox, password and quota.
// Each handler is still to be written: until then it refuses the run.
#include "tools/mxadm/MxadmCommands.h"

#include "tools/mxadm/CommandNotImplemented.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int addMailnameCommand(int, char**) {
    return commandNotImplemented("--add-mailname");
}

int removeMailnameCommand(int, char**) {
    return commandNotImplemented("--remove-mailname");
}

int renameMailnameCommand(int, char**) {
    return commandNotImplemented("--rename-mailname");
}

int addMailboxCommand(int, char**) {
    return commandNotImplemented("--add-mailbox");
}

int removeMailboxCommand(int, char**) {
    return commandNotImplemented("--remove-mailbox");
}

int getMailboxSizeCommand(int, char**) {
    return commandNotImplemented("--get-mailbox-size");
}

int setPasswordCommand(int, char**) {
    return commandNotImplemented("--set-password");
}

int setMailboxDiskQuotaCommand(int, char**) {
    return commandNotImplemented("--set-mailbox-disk-quota");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
