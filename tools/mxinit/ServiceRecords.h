#ifndef HALVO_TOOLS_MXINIT_SERVICERECORDS_H
#define HALVO_TOOLS_MXINIT_SERVICERECORDS_H

// The master.cf services of the panel that the initial configuration writes,
// each filled completely (nothing of the record's earlier content stays):
//
//   halvo_virtual unix - n n - - pipe flags=DORhu user=popuser:popuser
//       argv=/usr/lib/halvo-9.0/mxdeliver -f ${sender} -d ${recipient} -p <mail root>
//   mailman unix - n n - - pipe flags=R user=mailman:mailman
//       argv=/usr/lib/halvo-9.0/mxlistpipe ${nexthop} ${user} ${recipient}
//   halvo_saslauthd unix y y n - 1 halvo_saslauthd status=5 listen=6
//       dbpath=/var/spool/postfix/halvo/passwd.db
//   qmgr fifo n - n 1 1 qmgr
//
// The argv word of the two pipe services is one command element holding
// blanks. The mail root is HALVO_MAILNAMES_D of the panel configuration.
// The status and listening descriptors (5 and 6) are those on which the
// Postfix master hands halvo_saslauthd its status channel and its socket.

#include "postfix/MasterCfModule.h"

namespace halvo {
namespace mail {
namespace postfix {

void virtualServiceEntry(MasterCfModule& record);
void mailmanServiceEntry(MasterCfModule& record);
void saslauthdServiceEntry(MasterCfModule& record);
void qmgrServiceEntry(MasterCfModule& record);

}  // namespace postfix
}  // namespace mail
}  // namespace halvo

#endif
