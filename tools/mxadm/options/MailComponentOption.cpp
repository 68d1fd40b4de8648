/*
 * Turns the component words of a command into one bit mask, where zero stands for no choice and is
 * replaced by the full set.
 */
#include "tools/mxadm/options/MailComponentOption.h"

#include "tools/mxadm/options/OptionTypes.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int addMailComponentOption(CommandOptions& options, int argc, char** argv) {
    // Boost keeps this variable's address, so `options` must not be parsed again after the return.
    SelectedMailComponents selected;
    options.addOption(
        "mail-component", boost::program_options::value<SelectedMailComponents>(&selected),
        "mail component name (mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|milter|all) "
        "(default all)");
    options.parse(argc, argv);
    return selected.value != 0 ? selected.value : allMailComponents;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
