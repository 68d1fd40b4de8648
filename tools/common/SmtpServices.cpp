/*
 * Changes which SMTP listeners Postfix runs by editing its service table. The caller's bit set is
 * matched against a fixed list of three listeners, the modules are loaded once, the selected
 * entries are switched in memory, and a single save writes the result. The enable and disable
 * forms combine that result with a check of the Postfix master, so that true means a reload is
 * due.
 */
#include "tools/common/SmtpServices.h"

#include <cstdio>

#include "foundation/errors/FatalReport.h"
#include "foundation/syslib/service.h"
#include "postfix/MasterCfModules.h"
#include "postfix/ServiceEntries.h"
#include "tools/common/options/OptionTypes.h"

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

int mailComponentBit(const char* name)
{
    return mailComponentNames().at(name);
}

bool switchSmtpServices(int components, bool on)
{
    struct SmtpService {
        const char* component;
        MasterCfModule (*record)();
    };
    static const SmtpService services[] = {
        {"smtp", smtpServiceEntry},
        {"smtps", smtpsServiceEntry},
        {"submission", submissionServiceEntry},
    };
    bool selected = false;
    for (const SmtpService& service : services)
        selected = selected || (components & mailComponentBit(service.component)) != 0;
    // Decided before the load, so a set such as pop3 alone costs no file access.
    if (!selected)
        return false;

    MasterCfModules& modules = MasterCfModules::instance();
    modules.load(false);
    for (const SmtpService& service : services) {
        if ((components & mailComponentBit(service.component)) == 0)
            continue;
        switchModule(modules, service.record(), on);
    }
    return modules.save(false);
}

bool enableSmtpServices(int components)
{
    // The && skips the question about the master when nothing was saved.
    return switchSmtpServices(components, true) && waitPostfixMaster(0) == 0;
}

bool disableSmtpServices(int components)
{
    return switchSmtpServices(components, false) && waitPostfixMaster(0) == 0;
}

bool postfixStepFailed(int (*step)())
{
    // runMain takes a function shaped like main, so the lambda accepts the two arguments and drops
    // them.
    return runMain([step](int, char**) { return step(); }, 0, nullptr) != 0;
}

void printStateLine(const char* label, int state)
{
    // Unlike puts, fputs adds no newline, which keeps label and state on one line.
    std::fputs(label, stdout);
    std::fputc(' ', stdout);
    print_service_state(state);
}

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo
