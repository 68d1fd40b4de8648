#ifndef HALVO_POSTFIX_SERVICEENTRIES_H
#define HALVO_POSTFIX_SERVICEENTRIES_H

// The records of the three SMTP server services that the panel switches on
// and off as mail components: smtp, smtps (TLS wrapper mode) and submission
// (TLS and SASL-authenticated clients only). Each is an inet service run by
// smtpd, private "n", unprivileged "-", chroot "n", wakeup and process limit
// "-"; an option stays with its setting in one command element ("-o
// smtpd_tls_wrappermode=yes"). The keys are (smtp, inet), (smtps, inet) and
// (submission, inet). A record is written only for a service that exists in
// neither master.cf file: an existing entry is moved with its own text.

#include "postfix/MasterCfModule.h"

namespace halvo {
namespace mail {
namespace postfix {

// smtp inet n - n - - smtpd
MasterCfModule smtpServiceEntry();

// smtps inet n - n - - smtpd -o smtpd_tls_wrappermode=yes
MasterCfModule smtpsServiceEntry();

// submission inet n - n - - smtpd and six options: TLS enforced and
// required, SASL on, only authenticated clients, no sender restrictions, and
// recipients of mynetworks or authenticated clients or relay-free.
MasterCfModule submissionServiceEntry();

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
