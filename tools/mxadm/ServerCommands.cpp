// Server-wide commands and the feature report.
// Each handler is still to be written: until then it refuses the run.
#include "tools/mxadm/MxadmCommands.h"

#include "tools/mxadm/CommandNotImplemented.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int featuresCommand(int, char**) {
    return commandNotImplemented("--features");
}

int addBadmailfromCommand(int, char**) {
    return commandNotImplemented("--add-badmailfrom");
}

int removeBadmailfromCommand(int, char**) {
    return commandNotImplemented("--remove-badmailfrom");
}

int addWhitelistCommand(int, char**) {
    return commandNotImplemented("--add-whitelist");
}

int removeWhitelistCommand(int, char**) {
    return commandNotImplemented("--remove-whitelist");
}

int setMapsProtectionCommand(int, char**) {
    return commandNotImplemented("--set-maps-protection");
}

int setAccountsFormatCommand(int, char**) {
    return commandNotImplemented("--set-accounts-format");
}

int setMaxLetterSizeCommand(int, char**) {
    return commandNotImplemented("--set-max-letter-size");
}

int getMaxLetterSizeCommand(int, char**) {
    return commandNotImplemented("--get-max-letter-size");
}

int getMailboxSizeLimitCommand(int, char**) {
    return commandNotImplemented("--get-mailbox-size-limit");
}

int updateSpfCommand(int, char**) {
    return commandNotImplemented("--update-spf");
}

int setMailParamsCommand(int, char**) {
    return commandNotImplemented("--set-mail-params");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
