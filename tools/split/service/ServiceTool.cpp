/*
 * Joins the command words of the tool to the service actions through one table of rows. The
 * dispatcher works from that table, and the handler in a row parses the component options, passes
 * the resulting bits to its action and returns the action's result. The rows are built at compile
 * time; serviceHelpTable is a view of them, shared by dispatch and help output.
 */
#include "tools/split/service/ServiceTool.h"

#include "tools/split/frame/HelpCommands.h"
#include "tools/split/service/MailComponents.h"
#include "tools/split/service/ServiceActions.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

namespace {

// Each command parses its component set, runs its action and exits with the
// action's result.
template <int (*action)(int)>
int serviceCommand(const CommandRow& command, int argc, char** argv) {
    // The action is a template argument, so each instantiation is a plain function that fits a
    // table row. Parsing finishes before the action is entered: an unknown component name ends the
    // process with no service touched.
    CommandOptions options(command);
    return action(addMailComponentOption(options, argc, argv));
}

// These constants fix the action for each command; being constexpr, they can be stored in the
// constexpr table below.
constexpr CommandHandler startServiceCommand = serviceCommand<startMailServices>;
constexpr CommandHandler stopServiceCommand = serviceCommand<stopMailServices>;
constexpr CommandHandler restartServiceCommand = serviceCommand<restartMailServices>;
constexpr CommandHandler reloadServiceCommand = serviceCommand<reloadMailServices>;
constexpr CommandHandler statusServiceCommand = serviceCommand<printServiceStatus>;

// The help rows refer to serviceHelpTable, which is itself defined from this array further down.
// That circle works because only a reference to the table is needed here, and the header's extern
// declaration provides it. The component names in the usage texts are literals, so a change to
// mailComponentNames has to be repeated in them.
constexpr auto rows = withHelpRows<serviceHelpTable>({
    {"--start-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "starts entire mail service or one or more of its components",
     "start a service",
     "--start-service [--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     startServiceCommand},
    {"--stop-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "stops entire mail service or its components",
     "stop a service",
     "--stop-service [--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     stopServiceCommand},
    {"--restart-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "restarts entire mail service or one or more of its components",
     "restart a service",
     "--restart-service [--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     restartServiceCommand},
    {"--reload-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "reloads configuration for all or selected mail components",
     "reload a service",
     "--reload-service [--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     reloadServiceCommand},
    {"--status-service",
     "[--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     "returns status of entire mail service or its subcomponents",
     "get service status",
     "--status-service [--mail-component={mta|smtp|smtps|submission|pop3|imap|pop3s|imaps|authdaemon|milter|all}] [--mail-component=...]",
     statusServiceCommand},
});

}  // namespace

// Points into rows without copying, which relies on that array having static storage; the size
// includes the help rows.
const CommandTable serviceHelpTable = {rows.data(), rows.size()};

int dispatchServiceCommand(int argc, char** argv) {
    return runSplitCommand(serviceHelpTable, argc, argv);
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
