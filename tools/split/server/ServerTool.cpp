#include "tools/split/server/ServerTool.h"

#include "tools/split/frame/HelpCommands.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// A command whose handler is not part of the tool yet has none.
const CommandRow rows[] = {
    {"--set-maps-protection",
     "[--maps-zones=<zone1,zone2,...,zoneN>]",
     "installs MAPS protection. Absent list of zones == disabled",
     nullptr, nullptr, nullptr},
    {"--update-spf",
     "[--spf-behavior=spf_behavior] [--spf-rules=spf_rules] [--spf-guess=spf_guess] [--spf-exp=<spf_exp>]",
     "updates SPF support configuration files",
     nullptr, nullptr, nullptr},
    {"--features",
     "",
     "returns PHP code which reflects state of several features support in mxadm",
     nullptr, nullptr, nullptr},
    {"--set-max-letter-size",
     "--size=<size_in_bytes>",
     "sets maximum letter size",
     nullptr, nullptr, nullptr},
    {"--get-max-letter-size",
     "",
     "gets maximum letter size",
     nullptr, nullptr, nullptr},
    {"--set-mail-params",
     "[--relayclient] [--smtpauth] [--popauth] [--poplock-time=<time_in_seconds>]",
     "sets relaying & mailnames parameters",
     nullptr, nullptr, nullptr},
    {"--get-mailbox-size-limit",
     "",
     "gets size limit of mailbox",
     nullptr, nullptr, nullptr},
    helpCommandsRow<serverHelpTable>(),
    helpLegacyRow<serverHelpTable>(),
    helpRow(),
};

}  // namespace

const CommandTable serverHelpTable = {rows, sizeof rows / sizeof rows[0]};

int dispatchServerCommand(int argc, char** argv) {
    return runSplitCommand(serverHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
