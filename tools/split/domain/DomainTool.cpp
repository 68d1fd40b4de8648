#include "tools/split/domain/DomainTool.h"

#include "tools/mxadm/sdd/SddTransportSteps.h"
#include "tools/split/domain/DomainCommands.h"
#include "tools/split/frame/HelpCommands.h"
#include "tools/split/session/SessionMailDb.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

const CommandRow rows[] = {
    {"--set-bounce",
     "--domain-name=<domain_name> [--phrase=<phrase>]",
     "letters sent to a nonexistent mailname, are bounced with this phrase",
     "set a domain bounce",
     "--set-bounce --domain-name=<domain_name> [--phrase=<phrase>]\n\t[--domain-aliases=<alias1,alias2,...>] [--wait-stdin]",
     setBounceCommand},
    {"--set-catchall",
     "--domain-name=<domain_name> --email=<email_address>",
     "letters sent to a nonexistent mailname, are forwarded to this email",
     "set a domain catchall address",
     "--set-catchall --domain-name=<domain_name> --email=<email_address>\n\t[--domain-aliases=<alias1,alias2,...>] [--wait-stdin]",
     setCatchallCommand},
    {"--set-reject",
     "--domain-name=<domain-name>",
     "letters sent to a nonexistent mailname are rejected",
     "set domain reject flag",
     "--set-reject --domain-name=<domain-name>\n\t[--domain-aliases=<alias1,alias2,...>] [--wait-stdin]",
     setRejectCommand},
    {"--unset-reject",
     "--domain-name=<domain-name>",
     "do not reject letters sent to a nonexistent mailname",
     "remove domain reject flag",
     "--unset-reject --domain-name=<domain-name>\n\t[--domain-aliases=<alias1,alias2,...>] [--wait-stdin]",
     unsetRejectCommand},
    {"--set-domain-key",
     "--domain-name=<domain_name> --file-name=<full_file_name>",
     "sets DomainKey for <domain_name>",
     "set DomainKey",
     "--set-domain-key --domain-name=<domain,domain,... > --file-name=<full_file_name>",
     setDomainKeyCommand},
    {"--remove-domain-key",
     "--domain-name=<domain_name>",
     "removes DomainKey for <domain_name>",
     "remove DomainKey",
     "--remove-domain-key --domain-name=<domain,domain,...>",
     removeDomainKeyCommand},
    {"--add-domain-to-sender-transport",
     "--domain-name=<domain> [--ip4-addr=<ip4_address>] [--ip6-addr=<ip6_address>]",
     "add sender transport for domain. At least one ip address should be specified",
     "add sender transport for domain",
     "--add-domain-to-sender-transport --domain-name=<domain> [--ip4-addr=<ip_address>] [--ip6-addr=<ip_address>]",
     addDomainToSenderTransportCommand},
    {"--remove-domain-from-sender-transport",
     "--domain-name=<domain>",
     "remove domain from sender transports",
     "remove domain from sender transports",
     "--remove-domain-from-sender-transport --domain-name=<domain>",
     removeDomainFromSenderTransportCommand},
    {"--remove-sender-transport",
     "--ip-addr=<ip_address>",
     "remove sender transport",
     "remove sender transport",
     "--remove-sender-transport --ip-addr=<ip_address>",
     postfix::mxadm_commands::removeSenderTransportCommand},
    helpCommandsRow<domainHelpTable>(),
    helpLegacyRow<domainHelpTable>(),
    helpStdinRow(),
    helpRow(),
};

}  // namespace

const CommandTable domainHelpTable = {rows, sizeof rows / sizeof rows[0]};

int dispatchDomainCommand(int argc, char** argv) {
    // The library's panel-data lookups answer from the session mail data
    // of the command, never from the panel database.
    session_mail_db_serve_lookups();
    return runSplitCommand(domainHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
