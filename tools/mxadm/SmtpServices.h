#ifndef HALVO_TOOLS_MXADM_SMTPSERVICES_H
#define HALVO_TOOLS_MXADM_SMTPSERVICES_H

// The SMTP listeners smtp, smtps and submission as mail components: switched
// on and off as master.cf services (ServiceEntries.h). Switching on moves a
// service's existing entry back into master.cf, or adds the panel's record
// when the service is in neither file; switching off moves the entry to the
// disabled file. `components` is a bit set of SelectedMailComponents; bits
// other than those of the three services are ignored.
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

}  // namespace mxadm_commands
}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
