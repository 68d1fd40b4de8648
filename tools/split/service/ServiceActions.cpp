/*
 * Carries out start, stop, restart, reload and status on a bit set of mail components. Start, stop
 * and restart first switch the SMTP listeners in master.cf, then handle Postfix, then the Courier
 * scripts, then kx-remote; reload keeps only the two middle steps. Switching comes first so that
 * the Postfix step that follows works with the new file. Failures gather in a flag instead of
 * ending the action, so later components still get their turn.
 */
#include "tools/split/service/ServiceActions.h"

#include "foundation/syslib/service.h"
#include "tools/split/service/MailComponents.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

using postfix::mxadm_commands::postfixStepFailed;
using postfix::mxadm_commands::printStateLine;

namespace {

bool selected(int components, MailComponent component)
{
    return (components & component) != 0;
}

// The Postfix step, when mta is selected: whether it failed.
bool mtaStepFailed(int components, int (*step)())
{
    // The short circuit keeps the step from running when mta is not selected, which counts as no
    // failure.
    return selected(components, mtaComponent) && postfixStepFailed(step);
}

// Stop and restart: with mta selected the Postfix step stands in for the
// reload that a written master.cf asks for; without it Postfix is reloaded
// (whatever the reload answers) when enable or disable said so.
int switchedPostfixStep(int components, bool masterCfChanged, int (*step)())
{
    if (selected(components, mtaComponent))
        return postfixStepFailed(step) ? 1 : 0;
    if (masterCfChanged)
        reloadPostfix();
    return 0;
}

}  // namespace

int courierServiceAction(int components, const char* action)
{
    struct CourierService {
        const char* script;
        MailComponent component;
    };
    static const CourierService services[] = {
        {"courier-imapd", imapComponent},   {"courier-imaps", imapsComponent},
        {"courier-pop3d", pop3Component},   {"courier-pop3s", pop3sComponent},
        {"courier-authdaemon", authdaemonComponent},
    };
    int result = 0;
    // ORing keeps a nonzero answer while the loop goes on: results 0, 1, 0 give 1.
    for (const CourierService& service : services)
        if (selected(components, service.component))
            result |= service_action(service.script, action);
    return result;
}

int startMailServices(int components)
{
    // The steps are joined with |=, which evaluates its right side even when the flag is already
    // true; || would skip the remaining services after the first failure.
    bool failed = false;
    const bool changed = enableSmtpServices(components);
    failed |= mtaStepFailed(components, startPostfix);
    // A master that ran already has still to read the new master.cf.
    if (changed)
        reloadPostfix();
    failed |= courierServiceAction(components, "start") != 0;
    failed |= selected(components, milterComponent) && startKxRemote() != 0;
    return failed ? 1 : 0;
}

int restartMailServices(int components)
{
    bool failed = false;
    // A restart also switches on selected listeners that were off, so it can write master.cf too.
    const bool changed = enableSmtpServices(components);
    failed |= switchedPostfixStep(components, changed, restartPostfix) != 0;
    failed |= courierServiceAction(components, "restart") != 0;
    failed |= selected(components, milterComponent) && restartKxRemote() != 0;
    return failed ? 1 : 0;
}

int stopMailServices(int components)
{
    bool failed = false;
    // The listeners stay off in master.cf after the stop, so a later start of mta alone does not
    // bring them back.
    const bool changed = disableSmtpServices(components);
    failed |= switchedPostfixStep(components, changed, stopPostfix) != 0;
    failed |= courierServiceAction(components, "stop") != 0;
    failed |= selected(components, milterComponent) && stopKxRemote() != 0;
    return failed ? 1 : 0;
}

int reloadMailServices(int components)
{
    bool failed = false;
    // A selection of only smtp, smtps or submission does nothing here, since neither step tests
    // those bits.
    failed |= mtaStepFailed(components, reloadPostfix);
    failed |= courierServiceAction(components, "reload") != 0;
    return failed ? 1 : 0;
}

int printServiceStatus(int components)
{
    // This state does not come from service_action, so with NO_RESTART_DAEMON mta can print as
    // stopped while the others, answering 0, print as running.
    if (selected(components, mtaComponent))
        printStateLine("mta", waitPostfixMaster(0));
    struct CourierStatus {
        const char* label;
        const char* script;
        MailComponent component;
    };
    // Separate from the table in courierServiceAction because the status lines start with pop3,
    // while the actions start with courier-imapd.
    static const CourierStatus courier[] = {
        {"pop3", "courier-pop3d", pop3Component},
        {"pop3s", "courier-pop3s", pop3sComponent},
        {"imap", "courier-imapd", imapComponent},
        {"imaps", "courier-imaps", imapsComponent},
        {"authdaemon", "courier-authdaemon", authdaemonComponent},
    };
    for (const CourierStatus& service : courier)
        if (selected(components, service.component))
            printStateLine(service.label, service_action(service.script, "status"));
    if (selected(components, milterComponent))
        printStateLine("milter", statusKxRemote());
    return 0;
}

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo
