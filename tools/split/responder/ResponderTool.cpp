#include "tools/split/responder/ResponderTool.h"

#include "tools/split/frame/HelpCommands.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// A command whose handler is not part of the tool yet has none.
const CommandRow rows[] = {
    {"--add-redirect",
     "--domain-name=<domain_name> --mailname=<mail_name> --redirect-email=<email>",
     "adds mail redirect from the mailname",
     nullptr, nullptr, nullptr},
    {"--remove-redirect",
     "--domain-name=<domain_name> --mailname=<mail_name> --redirect-email=<email>",
     "removes mail redirect from the mailname",
     nullptr, nullptr, nullptr},
    {"--set-autoresponder",
     "--domain-name=<comma separated list of domain names> --mailname=<comma separated list of mail names local part>",
     "enables autoresponder for mailname",
     nullptr, nullptr, nullptr},
    {"--reset-autoresponder",
     "--domain-name=<comma separated list of domain names> --mailname=<comma separated list of mail names local part>",
     "disables autoresponder for mailname",
     nullptr, nullptr, nullptr},
    {"--list-attachments",
     "[--in-blocks] [--fullname] --domain-name=<domain_name> (--mailname=<mail_name>|--mail-all)",
     "lists attachments for <mail_name>",
     nullptr, nullptr, nullptr},
    {"--add-attachment",
     "--domain-name=<domain_name> --mailname=<mail_name> --file-name=<full_file_name> --attachment-file-name=<attachment_file_name>",
     "adds attachment for <mail_name>",
     nullptr, nullptr, nullptr},
    {"--remove-attachment",
     "--domain-name=<domain_name> --mailname=<mail_name> --attachment-file-name=<attachment_file_name>",
     "remove attachment from <mail_name>",
     nullptr, nullptr, nullptr},
    helpCommandsRow<responderHelpTable>(),
    helpLegacyRow<responderHelpTable>(),
    helpRow(),
};

}  // namespace

const CommandTable responderHelpTable = {rows, sizeof rows / sizeof rows[0]};

int dispatchResponderCommand(int argc, char** argv) {
    return runSplitCommand(responderHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
