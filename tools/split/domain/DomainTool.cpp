#include "tools/split/domain/DomainTool.h"

#include "tools/split/frame/HelpCommands.h"
#include "tools/split/session/SessionMailDb.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// A command whose handler is not part of the tool yet has none.
const CommandRow rows[] = {
    {"--set-bounce",
     "--domain-name=<domain_name> [--phrase=<phrase>]",
     "letters sent to a nonexistent mailname, are bounced with this phrase",
     nullptr, nullptr, nullptr},
    {"--set-catchall",
     "--domain-name=<domain_name> --email=<email_address>",
     "letters sent to a nonexistent mailname, are forwarded to this email",
     nullptr, nullptr, nullptr},
    {"--set-reject",
     "--domain-name=<domain-name>",
     "letters sent to a nonexistent mailname are rejected",
     nullptr, nullptr, nullptr},
    {"--unset-reject",
     "--domain-name=<domain-name>",
     "do not reject letters sent to a nonexistent mailname",
     nullptr, nullptr, nullptr},
    {"--set-domain-key",
     "--domain-name=<domain_name> --file-name=<full_file_name>",
     "sets DomainKey for <domain_name>",
     nullptr, nullptr, nullptr},
    {"--remove-domain-key",
     "--domain-name=<domain_name>",
     "removes DomainKey for <domain_name>",
     nullptr, nullptr, nullptr},
    {"--add-domain-to-sender-transport",
     "--domain-name=<domain> [--ip4-addr=<ip4_address>] [--ip6-addr=<ip6_address>]",
     "add sender transport for domain. At least one ip address should be specified",
     nullptr, nullptr, nullptr},
    {"--remove-domain-from-sender-transport",
     "--domain-name=<domain>",
     "remove domain from sender transports",
     nullptr, nullptr, nullptr},
    {"--remove-sender-transport",
     "--ip-addr=<ip_address>",
     "remove sender transport",
     nullptr, nullptr, nullptr},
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
