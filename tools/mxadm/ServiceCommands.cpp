// Service commands: start, stop, restart, reload and status of the mail services.
// Each handler is still to be written: until then it refuses the run.
#include "tools/mxadm/MxadmCommands.h"

#include "tools/mxadm/CommandNotImplemented.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int startServiceCommand(int, char**) {
    return commandNotImplemented("--start-service");
}

int stopServiceCommand(int, char**) {
    return commandNotImplemented("--stop-service");
}

int restartServiceCommand(int, char**) {
    return commandNotImplemented("--restart-service");
}

int reloadServiceCommand(int, char**) {
    return commandNotImplemented("--reload-service");
}

int statusServiceCommand(int, char**) {
    return commandNotImplemented("--status-service");
}

int startSmtpdCommand(int, char**) {
    return commandNotImplemented("--start-smtpd");
}

int stopSmtpdCommand(int, char**) {
    return commandNotImplemented("--stop-smtpd");
}

int restartSmtpdCommand(int, char**) {
    return commandNotImplemented("--restart-smtpd");
}

int statusSmtpdCommand(int, char**) {
    return commandNotImplemented("--status-smtpd");
}

int startQmailSendCommand(int, char**) {
    return commandNotImplemented("--start-qmail-send");
}

int stopQmailSendCommand(int, char**) {
    return commandNotImplemented("--stop-qmail-send");
}

int startMaildCommand(int, char**) {
    return commandNotImplemented("--start-maild");
}

int stopMaildCommand(int, char**) {
    return commandNotImplemented("--stop-maild");
}

int restartMaildCommand(int, char**) {
    return commandNotImplemented("--restart-maild");
}

int statusMaildCommand(int, char**) {
    return commandNotImplemented("--status-maild");
}

int startMilterCommand(int, char**) {
    return commandNotImplemented("--start-milter");
}

int stopMilterCommand(int, char**) {
    return commandNotImplemented("--stop-milter");
}

int restartMilterCommand(int, char**) {
    return commandNotImplemented("--restart-milter");
}

int statusMilterCommand(int, char**) {
    return commandNotImplemented("--status-milter");
}

int enableMessageSubmissionCommand(int, char**) {
    return commandNotImplemented("--enable-message-submission");
}

int disableMessageSubmissionCommand(int, char**) {
    return commandNotImplemented("--disable-message-submission");
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
