// Service commands: start, stop, restart, reload and status of the mail
// services. The Postfix MTA goes through its init script, the SMTP listeners
// smtp, smtps and submission are master.cf services followed by a Postfix
// reload, courier-imapd carries pop3, imap, pop3s and imaps, and kx-remote is
// the milter.
#include "tools/mxadm/MxadmCommands.h"

#include <string>

#include "foundation/syslib/service.h"
#include "tools/common/SmtpServices.h"
#include "tools/common/options/CommandOptions.h"
#include "tools/common/options/MailComponentOption.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

namespace {

const char kCourierService[] = "courier-imapd";

// The command's one option, parsed: the selected components.
int selectedComponents(const CommandRow& command, int argc, char** argv)
{
    CommandOptions options(command);
    return addMailComponentOption(options, argc, argv);
}

bool hasMta(int components)
{
    return (components & mailComponentBit("mta")) != 0;
}

bool hasCourier(int components)
{
    return (components & (mailComponentBit("pop3") | mailComponentBit("imap") |
                          mailComponentBit("pop3s") | mailComponentBit("imaps"))) != 0;
}

bool hasMilter(int components)
{
    return (components & mailComponentBit("milter")) != 0;
}

// What start, stop and restart do to each kind of component.
struct ComponentAction {
    // The SMTP services are switched on (start, restart) or off (stop).
    bool smtpOn;
    int (*postfix)();
    // Whether the reload for a changed master.cf follows the Postfix step: a
    // start leaves a master that ran already as it was, so it has still to
    // read master.cf; after a stop or a restart there is nothing to reload.
    bool reloadWithPostfix;
    const char* courier;
    int (*milter)();
};

int switchComponents(int components, const ComponentAction& action)
{
    int status = 0;
    const bool reload =
        action.smtpOn ? enableSmtpServices(components) : disableSmtpServices(components);
    if (hasMta(components) && postfixStepFailed(action.postfix))
        status = 1;
    if (reload && (!hasMta(components) || action.reloadWithPostfix))
        reloadPostfix();
    if (hasCourier(components) && service_action(kCourierService, action.courier) != 0)
        status = 1;
    if (hasMilter(components) && action.milter() != 0)
        status = 1;
    return status;
}

}  // namespace

int startServiceCommand(const CommandRow& command, int argc, char** argv) {
    const int components = selectedComponents(command, argc, argv);
    return switchComponents(components, {true, startPostfix, true, "start", startKxRemote});
}

int stopServiceCommand(const CommandRow& command, int argc, char** argv) {
    const int components = selectedComponents(command, argc, argv);
    return switchComponents(components, {false, stopPostfix, false, "stop", stopKxRemote});
}

int restartServiceCommand(const CommandRow& command, int argc, char** argv) {
    const int components = selectedComponents(command, argc, argv);
    return switchComponents(components, {true, restartPostfix, false, "restart", restartKxRemote});
}

int reloadServiceCommand(const CommandRow& command, int argc, char** argv) {
    const int components = selectedComponents(command, argc, argv);
    int status = 0;
    if (hasMta(components) && postfixStepFailed(reloadPostfix))
        status = 1;
    if (hasCourier(components) && service_action(kCourierService, "reload") != 0)
        status = 1;
    return status;
}

int statusServiceCommand(const CommandRow& command, int argc, char** argv) {
    const int components = selectedComponents(command, argc, argv);
    if (hasMta(components))
        printStateLine("mta", waitPostfixMaster(0));
    if (hasCourier(components)) {
        // One query answers for all four components of courier-imapd.
        const int state = service_action(kCourierService, "status");
        for (const char* component : {"pop3", "pop3s", "imap", "imaps"})
            if ((components & mailComponentBit(component)) != 0)
                printStateLine(component, state);
    }
    if (hasMilter(components))
        printStateLine("milter", statusKxRemote());
    return 0;
}

// The short commands take no options: further words are ignored.

int startSmtpdCommand(const CommandRow&, int, char**) {
    if (enableSmtpServices(mailComponentBit("smtp") | mailComponentBit("smtps")))
        reloadPostfix();
    return 0;
}

int stopSmtpdCommand(const CommandRow&, int, char**) {
    if (disableSmtpServices(mailComponentBit("smtp") | mailComponentBit("smtps")))
        reloadPostfix();
    return 0;
}

int restartSmtpdCommand(const CommandRow& command, int argc, char** argv) {
    return startSmtpdCommand(command, argc, argv);
}

int statusSmtpdCommand(const CommandRow&, int, char**) {
    print_service_state(waitPostfixMaster(0));
    return 0;
}

int startQmailSendCommand(const CommandRow&, int, char**) {
    return startPostfix();
}

int stopQmailSendCommand(const CommandRow&, int, char**) {
    return stopPostfix();
}

int startMaildCommand(const CommandRow&, int, char**) {
    return service_action(kCourierService, "start");
}

int stopMaildCommand(const CommandRow&, int, char**) {
    return service_action(kCourierService, "stop");
}

int restartMaildCommand(const CommandRow&, int, char**) {
    return service_action(kCourierService, "restart");
}

int statusMaildCommand(const CommandRow&, int, char**) {
    print_service_state(service_action(kCourierService, "status"));
    return 0;
}

int startMilterCommand(const CommandRow&, int, char**) {
    return startKxRemote();
}

int stopMilterCommand(const CommandRow&, int, char**) {
    return stopKxRemote();
}

int restartMilterCommand(const CommandRow&, int, char**) {
    return restartKxRemote();
}

int statusMilterCommand(const CommandRow&, int, char**) {
    print_service_state(statusKxRemote());
    return 0;
}

// Unlike the component commands, these reload whenever master.cf was
// written, whether the master runs or not.

int enableMessageSubmissionCommand(const CommandRow&, int, char**) {
    if (switchSmtpServices(mailComponentBit("submission"), true))
        reloadPostfix();
    return 0;
}

int disableMessageSubmissionCommand(const CommandRow&, int, char**) {
    if (switchSmtpServices(mailComponentBit("submission"), false))
        reloadPostfix();
    return 0;
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
