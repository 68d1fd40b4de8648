/*
 * Ties the shared option template to SelectedMailComponents, whose validator looks names up in
 * mailComponentNames; the names in the help text are a separate list to keep in step.
 */
#include "tools/common/options/MailComponentOption.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int addMailComponentOption(CommandOptions& options, int argc, char** argv) {
    return parseMailComponentOption<SelectedMailComponents>(
        options, argc, argv,
        "mail component name (mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|milter|all) "
        "(default all)");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
