#ifndef HALVO_TOOLS_COMMON_SMTPSERVICES_H
#define HALVO_TOOLS_COMMON_SMTPSERVICES_H

// What the service commands of mxadm and mxadm-service share: the SMTP
// listeners smtp, smtps and submission as mail components, switched on and
// off as master.cf services (ServiceEntries.h), the guard of the Postfix
// step and the status line. Switching on moves a service's existing entry
// back into master.cf, or adds the panel's record when the service is in
// neither file; switching off moves the entry to the disabled file.
// `components` is a bit set of "--mail-component" bits; the three services
// have the same bits in both tools, other bits are ignored.
//
// Failures: the errors of MasterCfModules::load, the entry changes and save
// (an unreadable or unparsable master.cf, a failed write) leave unhandled.

namespace halvo {
namespace mail {
namespace postfix {
namespace mxadm_commands {

// The bits of mta, smtp, smtps, submission, pop3, imap, pop3s, imaps and
// milter, as the "--mail-component" option sets them.
int mailComponentBit(const char* name);

// Switches the selected services on (or off) in the order smtp, smtps,
// submission and saves master.cf; true when master.cf was written. With none
// of them selected master.cf is not read.
bool switchSmtpServices(int components, bool on);

// switchSmtpServices on (off); true when master.cf was written and the
// Postfix master runs, i.e. when the caller is to reload Postfix.
bool enableSmtpServices(int components);
bool disableSmtpServices(int components);

// The Postfix step of a service command (startPostfix, stopPostfix,
// restartPostfix or reloadPostfix) inside a guard: true when it failed, by a
// non-zero result or by an exception. A standard exception is reported as a
// program's main reports it (reportFatalError, FatalReport.h), anything else
// as "UNSPECIFIED ERROR OCCURED"; either way the command goes on with its
// other components.
bool postfixStepFailed(int (*step)());

// One status line on stdout: the component's label, a blank and the state
// line of print_service_state ("is running" for 0, else "is stopped").
void printStateLine(const char* label, int state);

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
