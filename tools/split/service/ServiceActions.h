#ifndef HALVO_TOOLS_SPLIT_SERVICE_SERVICEACTIONS_H
#define HALVO_TOOLS_SPLIT_SERVICE_SERVICEACTIONS_H

// The actions of mxadm-service on a set of mail components (bits of
// MailComponents.h): the Postfix MTA through its init script, the SMTP
// listeners as master.cf services followed by a Postfix reload when the
// file was written while the master runs, each Courier service through its
// own init script, and the milter kx-remote.
//
// Every selected component is handled, also after another one failed. The
// Postfix step runs inside a guard: an exception is reported
// (reportFatalError, or "UNSPECIFIED ERROR OCCURED") and counts as its
// failure. A master.cf that cannot be read, parsed or written is not
// guarded: its exception leaves the action before any service is acted on.
// With the configuration key NO_RESTART_DAEMON no init script runs and
// every action and status query answers 0.

#include "tools/common/SmtpServices.h"

namespace halvo {
namespace mail {
namespace mxadm_commands {

// Switch the selected smtp, smtps and submission services on (off) in
// master.cf; true when master.cf was written and the Postfix master runs.
using postfix::mxadm_commands::disableSmtpServices;
using postfix::mxadm_commands::enableSmtpServices;

// service_action(script, action) for each selected Courier service in the
// order courier-imapd, courier-imaps, courier-pop3d, courier-pop3s,
// courier-authdaemon; the results ORed (0 when every one succeeded).
int courierServiceAction(int components, const char* action);

// 0 on success, 1 when any step failed.
int startMailServices(int components);
int stopMailServices(int components);
int restartMailServices(int components);
// master.cf and kx-remote are left alone.
int reloadMailServices(int components);

// One line per selected component on stdout, in the order mta, pop3, pop3s,
// imap, imaps, authdaemon, milter: its name, a blank and "is running" or
// "is stopped". smtp, smtps and submission print nothing. Always 0.
int printServiceStatus(int components);

}  // namespace mxadm_commands
}  // namespace mail
}  // namespace halvo

#endif
