#include "tools/split/service/ServiceTool.h"

#include "tools/split/frame/HelpCommands.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// A command whose handler is not part of the tool yet has none.
const CommandRow rows[] = {
    {"--start-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "starts entire mail service or one or more of its components",
     nullptr, nullptr, nullptr},
    {"--stop-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "stops entire mail service or its components",
     nullptr, nullptr, nullptr},
    {"--restart-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "restarts entire mail service or one or more of its components",
     nullptr, nullptr, nullptr},
    {"--reload-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "reloads configuration for all or selected mail components",
     nullptr, nullptr, nullptr},
    {"--status-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "returns status of entire mail service or its subcomponents",
     nullptr, nullptr, nullptr},
    helpCommandsRow<serviceHelpTable>(),
    helpLegacyRow<serviceHelpTable>(),
    helpRow(),
};

}  // namespace

const CommandTable serviceHelpTable = {rows, sizeof rows / sizeof rows[0]};

int dispatchServiceCommand(int argc, char** argv) {
    return runSplitCommand(serviceHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
