#include "tools/split/domain/DomainTool.h"

#include "tools/common/CommandTexts.h"
#include "tools/common/options/MailnameOptionSets.h"
#include "tools/common/sdd/SddTransportSteps.h"
#include "tools/split/domain/DomainCommands.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/options/NameOptionTypes.h"
#include "tools/split/session/SessionMailDb.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// The policy commands' option sets, shared with mxadm's twins; the session
// options come after them.
using DomainOptions = postfix::mxadm_commands::MailnameOptionSets<DomainNameTOpt, MailNameTOpt>;

constexpr auto rows = withHelpRows<domainHelpTable, kWithStdinHelp>({
    commandRow(command_texts::setBounce,
     "--set-bounce --domain-name=<domain_name> [--phrase=<phrase>]\n\t[--domain-aliases=<alias1,alias2,...>] [--wait-stdin]",
     setBounceCommand, DomainOptions::bounce),
    commandRow(command_texts::setCatchall,
     "--set-catchall --domain-name=<domain_name> --email=<email_address>\n\t[--domain-aliases=<alias1,alias2,...>] [--wait-stdin]",
     setCatchallCommand, DomainOptions::catchall),
    commandRow(command_texts::setReject,
     "--set-reject --domain-name=<domain-name>\n\t[--domain-aliases=<alias1,alias2,...>] [--wait-stdin]",
     setRejectCommand, DomainOptions::domain),
    commandRow(command_texts::unsetReject,
     "--unset-reject --domain-name=<domain-name>\n\t[--domain-aliases=<alias1,alias2,...>] [--wait-stdin]",
     unsetRejectCommand, DomainOptions::domain),
    commandRow(command_texts::setDomainKey, setDomainKeyCommand),
    commandRow(command_texts::removeDomainKey, removeDomainKeyCommand),
    commandRow(command_texts::addDomainToSenderTransport, addDomainToSenderTransportCommand),
    commandRow(command_texts::removeDomainFromSenderTransport, removeDomainFromSenderTransportCommand),
    commandRow(command_texts::removeSenderTransport, postfix::mxadm_commands::removeSenderTransportCommand),
});

}  // namespace

const CommandTable domainHelpTable = {rows.data(), rows.size()};

int dispatchDomainCommand(int argc, char** argv) {
    // The library's panel-data lookups answer from the session mail data
    // of the command, never from the panel database.
    session_mail_db_serve_lookups();
    return runSplitCommand(domainHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
