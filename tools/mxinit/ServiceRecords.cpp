/*
 * Builds four master.cf service records in memory and writes nothing to disk itself. Each builder
 * first has one shared helper overwrite the plain columns and empty the command, then assigns the
 * command words with the program name first. The builders share no state, so they may run in any
 * order and on a record that was used before.
 */
#include "tools/mxinit/ServiceRecords.h"

#include <string>

#include "foundation/syslib/config.h"
#include "tools/common/decimal/IntToDecimal.h"

namespace halvo {
namespace mail {
namespace postfix {

namespace {

const char kPanelLibDir[] = "/usr/lib/halvo-9.0";
const int kStatusDescriptor = 5;
const int kListenDescriptor = 6;

// The chroot flag and the wake-up mark are set to false here and not passed in, so the builders
// cannot differ in them. An indeterminate flag or a number of -1 stands for a column shown as "-".
void fill(MasterCfModule& record, const char* name, ModuleType type, boost::logic::tribool privateFlag,
          boost::logic::tribool unprivFlag, int32_t wakeup, int32_t maxproc)
{
    record.name = name;
    record.type = type;
    record.privateFlag = privateFlag;
    record.unprivFlag = unprivFlag;
    record.chrootFlag = false;
    record.wakeup = wakeup;
    record.wakeupMark = false;
    record.maxproc = maxproc;
    record.command.clear();
}

}  // namespace

void virtualServiceEntry(MasterCfModule& record)
{
    fill(record, "halvo_virtual", MODULE_UNIX, boost::logic::indeterminate, false, -1, -1);
    // argv= has to come last, because Postfix's pipe takes everything behind it as the delivery
    // command. The ${...} words are left as they are for pipe to expand at each delivery.
    record.command = {"pipe", "flags=DORhu", std::string("user=") + "popuser" + ":" + "popuser",
                      std::string("argv=") + kPanelLibDir + "/mxdeliver" + " -f ${sender} -d ${recipient} -p " +
                          conf_value(CONF_HALVO_MAILNAMES_D)};
}

void mailmanServiceEntry(MasterCfModule& record)
{
    fill(record, "mailman", MODULE_UNIX, boost::logic::indeterminate, false, -1, -1);
    record.command = {"pipe", "flags=R", std::string("user=") + "mailman" + ":" + "mailman",
                      std::string("argv=") + kPanelLibDir + "/mxlistpipe" + " ${nexthop} ${user} ${recipient}"};
}

void saslauthdServiceEntry(MasterCfModule& record)
{
    fill(record, "halvo_saslauthd", MODULE_UNIX, true, true, -1, 1);
    record.command = {"halvo_saslauthd", "status=" + intToDecimalText(kStatusDescriptor),
                      "listen=" + intToDecimalText(kListenDescriptor), "dbpath=/var/spool/postfix/halvo/passwd.db"};
}

void qmgrServiceEntry(MasterCfModule& record)
{
    fill(record, "qmgr", MODULE_FIFO, false, boost::logic::indeterminate, 1, 1);
    record.command = {"qmgr"};
}

}  // namespace postfix
}  // namespace mail
}  // namespace halvo
